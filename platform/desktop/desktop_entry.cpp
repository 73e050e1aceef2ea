/*
 * Builds and writes freedesktop desktop entries, chiefly the autostart entry. Text flows from
 * desktop_exec_argument through desktop_string_value into desktop_launch_lines. autostart_enable
 * wraps those lines in a full entry and passes it to write_desktop_file, and autostart_is_enabled
 * reads the same path back with GLib's key-file parser. Base folders come from xdg_base, which
 * returns the bare base without the product identifier.
 */
#include "platform/desktop/desktop_entry.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/product.h"
#include "platform/desktop/key_file.h"

namespace velquist {
namespace fs = std::filesystem;

namespace {

Result<fs::path> xdg_base(const char* variable, const char* home_relative) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return fs::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return fail(std::string("neither ") + variable + " nor HOME is set to an absolute path");
  }
  return fs::path(home) / home_relative;
}

}  // namespace

Result<std::string> desktop_string_value(std::string_view text) {
  std::string value;
  for (const char c : text) {
    // A break would end the value and start a new line of the file, so the whole call fails.
    if (c == '\n' || c == '\r') return fail("a desktop entry value cannot hold a line break");
    // For example, the text a<tab>b\c becomes a\tb\\c.
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\t') {
      value += "\\t";
    } else {
      value += c;
    }
  }
  return value;
}

Result<std::string> desktop_exec_argument(std::string_view argument) {
  // The Desktop Entry rules' reserved characters: an argument holding one must be quoted.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, or it would vanish when the line is split. For example,
  // /opt/my app/run is quoted for its space, and string escaping then leaves it as is.
  const bool quoted = argument.empty() || argument.find_first_of(kReserved) != argument.npos;
  std::string line = quoted ? "\"" : "";
  for (const char c : argument) {
    // Inside double quotes only these four take a backslash; a bare argument gets none.
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
    line += c;
    // A % is doubled whether quoted or not, so it is never read as a field code: 50%x becomes
    // 50%%x.
    if (c == '%') line += '%';
  }
  if (quoted) line += '"';
  // The Exec value is itself a string value, whose own escape rule applies first on reading.
  return desktop_string_value(line);
}

Result<std::string> desktop_launch_lines(const fs::path& program, std::string_view arguments) {
  // TryExec gets the path only string-escaped and unquoted, since it names a file rather than a
  // command line.
  auto try_exec = desktop_string_value(program.string());
  if (!try_exec) return fail(try_exec.error());
  auto exec = desktop_exec_argument(program.string());
  if (!exec) return fail(exec.error());
  // `arguments` are appended verbatim, so the caller passes them already escaped; with
  // "--minimized" the Exec line is the program followed by --minimized.
  return "TryExec=" + *try_exec + "\nExec=" + *exec + " " + std::string(arguments) + "\n";
}

Result<fs::path> xdg_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> xdg_config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

Result<void> write_desktop_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  // Only the innermost folder created here is given 0700; an existing folder keeps its mode.
  if (!fs::is_directory(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
    fs::permissions(path.parent_path(), fs::perms::owner_all, ec);
  }
  // Readable by all, as the desktop's own entries are.
  constexpr fs::perms kEntryMode = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read;
  return write_file_atomically(path, text, {.mode = kEntryMode});
}

Result<fs::path> autostart_entry_path() {
  auto base = xdg_config_home();
  if (!base) return fail(base.error());
  // With XDG_CONFIG_HOME=/cfg this gives /cfg/autostart/<identifier>.desktop.
  return *base / "autostart" / (std::string(kProductIdentifier) + ".desktop");
}

Result<bool> autostart_is_enabled() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  // Anything but a small regular file (a FIFO that would hold the event loop, a device without
  // end) counts as no entry, and so does a text the desktop's own reader refuses.
  const KeyFile entry = read_desktop_entry(*path);
  // A missing or unparsable entry counts as disabled, not as an error.
  if (!entry) return false;
  // True only when the key exists, parses as a boolean and equals `value`; a missing or malformed
  // key reads as false, so it neither hides nor disables.
  const auto is = [&](const char* key, bool value) {
    GError* error = nullptr;
    const bool read = g_key_file_get_boolean(entry.get(), G_KEY_FILE_DESKTOP_GROUP, key, &error);
    if (error != nullptr) {
      g_error_free(error);
      return false;
    }
    return read == value;
  };
  // Hidden=true or X-GNOME-Autostart-enabled=false each disable the entry; one with neither key
  // counts as enabled.
  return !is(G_KEY_FILE_DESKTOP_KEY_HIDDEN, true) && !is("X-GNOME-Autostart-enabled", false);
}

Result<void> autostart_enable(const fs::path& executable) {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  auto launch = desktop_launch_lines(executable, "--minimized");
  if (!launch) return fail(launch.error());
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << kProductName << "\n"
        << *launch
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // The whole entry replaces any earlier file, including one the user hid.
  return write_desktop_file(*path, entry.str());
}

Result<void> autostart_disable() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // fs::remove reports no error when the file is already gone, so disabling twice succeeds.
  fs::remove(*path, ec);
  if (ec) return fail("cannot remove " + path->string() + ": " + ec.message());
  return {};
}

}  // namespace velquist
