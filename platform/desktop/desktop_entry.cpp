#include "platform/desktop/desktop_entry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/file_text.h"
#include "base/product.h"
#include "base/text.h"

namespace velquist {
namespace fs = std::filesystem;

namespace {

// Far above any desktop entry the tool writes or a user edits.
constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;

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
    if (c == '\n' || c == '\r') return fail("a desktop entry value cannot hold a line break");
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
  const bool quoted = argument.empty() || argument.find_first_of(kReserved) != argument.npos;
  std::string line = quoted ? "\"" : "";
  for (const char c : argument) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
    line += c;
    if (c == '%') line += '%';
  }
  if (quoted) line += '"';
  // The Exec value is itself a string value, whose own escape rule applies first on reading.
  return desktop_string_value(line);
}

Result<std::string> desktop_launch_lines(const fs::path& program, std::string_view arguments) {
  auto try_exec = desktop_string_value(program.string());
  if (!try_exec) return fail(try_exec.error());
  auto exec = desktop_exec_argument(program.string());
  if (!exec) return fail(exec.error());
  return "TryExec=" + *try_exec + "\nExec=" + *exec + " " + std::string(arguments) + "\n";
}

std::optional<std::string> desktop_exec_program(std::string_view exec) {
  std::string line;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '\\' || i + 1 == exec.size()) {
      line += exec[i];
      continue;
    }
    switch (exec[++i]) {
      case 's':
        line += ' ';
        break;
      case 'n':
        line += '\n';
        break;
      case 't':
        line += '\t';
        break;
      case 'r':
        line += '\r';
        break;
      case '\\':
        line += '\\';
        break;
      default:
        return std::nullopt;  // the desktop refuses such a value as well
    }
  }
  std::string program;
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  if (line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      program += line[i];
    }
    if (i == line.size()) return std::nullopt;
  } else {
    program = line.substr(i, line.find(' ', i) - i);
  }
  replace_all(program, "%%", "%");
  if (program.empty()) return std::nullopt;
  return program;
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
  bool in_main_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view trimmed = trim_unicode_whitespace(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!trimmed.empty() && trimmed.front() == '[') {
      in_main_group = trimmed == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = trimmed.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    if (trim_unicode_whitespace(trimmed.substr(0, equals)) == key) {
      return std::string(trim_unicode_whitespace(trimmed.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

Result<fs::path> xdg_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> xdg_config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

Result<void> write_desktop_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (!fs::is_directory(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
    fs::permissions(path.parent_path(), fs::perms::owner_all, ec);
  }
  const fs::path temporary = path.string() + ".tmp";
  // Whatever stands at the temporary name goes first; a FIFO there would hold the open.
  fs::remove(temporary, ec);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(temporary, ec);
      return fail("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return fail("cannot replace " + path.string() + ": " + ec.message());
  }
  return {};
}

Result<fs::path> autostart_entry_path() {
  auto base = xdg_config_home();
  if (!base) return fail(base.error());
  return *base / "autostart" / (std::string(kProductIdentifier) + ".desktop");
}

Result<bool> autostart_is_enabled() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  // The entry is read like the tool's other files: anything but a small regular file (a FIFO
  // that would hold the event loop, a device without end) counts as no entry.
  const auto text = read_file_text(*path, kMaxEntryBytes);
  if (!text) return false;
  return desktop_entry_value(*text, "Hidden") != "true" &&
         desktop_entry_value(*text, "X-GNOME-Autostart-enabled") != "false";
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
  return write_desktop_file(*path, entry.str());
}

Result<void> autostart_disable() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return fail("cannot remove " + path->string() + ": " + ec.message());
  return {};
}

}  // namespace velquist
