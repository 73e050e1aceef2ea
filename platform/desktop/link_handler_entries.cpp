#include "platform/desktop/link_handler_entries.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/key_file.h"
#include "platform/desktop/link_handler_text.h"
#include "platform/desktop/link_launcher.h"

namespace velquist {
namespace fs = std::filesystem;

namespace {

// Far above any handler list a desktop writes.
constexpr std::uint64_t kMaxListBytes = 1024 * 1024;

// The program an entry's Exec starts, as GLib's launcher finds it: field codes first ("%%" is
// the one a program path can hold), then the line split by the shell's quoting rules.
std::optional<std::string> exec_program(GKeyFile* entry) {
  g_autofree gchar* exec = g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP,
                                                 G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  if (exec == nullptr) return std::nullopt;
  std::string line = exec;
  replace_all(line, "%%", "%");
  g_auto(GStrv) argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
  return std::string(argv[0]);
}

constexpr std::string_view kDefaultGroup = "[Default Applications]";
constexpr std::string_view kAddedGroup = "[Added Associations]";

// A mimeapps.list with `name` taken out of the velquist:// lines of the groups a handler
// registration writes to.
std::string without_handler(std::string_view text, std::string_view name) {
  return edit_link_lines(text, {kDefaultGroup, kAddedGroup},
                         [&](std::string_view value) { return without_name(value, name); });
}

// A mimeapps.list whose velquist:// default names `name` first: a default line naming another
// first is set to `name` alone; without one, a line is added at the top of the group, the
// group made when missing.
std::string with_default_handler(std::string_view text, std::string_view name) {
  bool found = false;
  std::string out =
      edit_link_lines(text, {kDefaultGroup}, [&](std::string_view value) {
        found = true;
        const std::string_view first = trim_unicode_whitespace(value.substr(0, value.find(';')));
        if (first == name) return std::optional<std::string>();
        // The blanks the user put before the value stay.
        const std::string_view items = trim_unicode_whitespace(value);
        return std::optional<std::string>(std::string(value.substr(0, items.data() - value.data())) +
                                          std::string(name));
      });
  if (found) return out;
  return with_link_line(out, kDefaultGroup, name);
}

// Whether this process may give a file the group `group`: its own, one it is a member of, or
// any as root.
bool may_give_group(gid_t group) {
  if (::geteuid() == 0 || group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int read = ::getgroups(count, groups.data());
  return read > 0 && std::ranges::find(groups.begin(), groups.begin() + read, group) !=
                         groups.begin() + read;
}

std::string group_name(gid_t group) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return entry.gr_name;
  }
  return std::to_string(group);
}

// Replaces the user's handler list by `text` as the file it is: a symbolic link (dotfile
// managers keep mimeapps.list so) stays a link and its target is written, with the target's
// mode, owner and group. A file that cannot be written so is left as it is, and the error says
// why and what else stays (`kept`): one its owner made read-only, one of a group the user
// cannot give the new copy, one with other hard links (the new copy would part from them).
Result<void> rewrite_handler_list(const fs::path& list, const std::string& text,
                                  std::string_view kept) {
  const auto left = [&](const std::string& why) {
    return fail(list.string() + " " + why + "; " + std::string(kept));
  };
  std::error_code ec;
  const fs::path target = fs::canonical(list, ec);
  if (ec) return left("cannot be followed (" + ec.message() + ")");
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return left(std::string("(") + std::strerror(errno) + ")");
  if (info.st_uid != ::geteuid()) return left("belongs to another user");
  if ((info.st_mode & S_IWUSR) == 0) return left("is read-only");
  if (!may_give_group(info.st_gid)) {
    return left("is of the group " + group_name(info.st_gid) + ", which this user is not in");
  }
  if (info.st_nlink > 1) {
    return left("has other hard links (" + std::to_string(info.st_nlink) +
                " names in all), which a rewritten copy would part from it");
  }
  auto written = write_file_atomically(
      target, text,
      {.mode = static_cast<fs::perms>(info.st_mode & 07777), .owner = info.st_uid,
       .group = info.st_gid});
  if (!written) return left("cannot be rewritten (" + written.error().full_text() + ")");
  return {};
}

// Applies `edit` to $XDG_CONFIG_HOME/mimeapps.list, a missing one read as empty; writes only
// when the text changes.
template <class Edit>
Result<void> edit_handler_list(Edit edit, std::string_view kept) {
  auto config = xdg_config_home();
  if (!config) return fail(config.error());
  const fs::path list = *config / "mimeapps.list";
  auto read = read_handler_file(list, kMaxListBytes);
  if (!read) return fail(read.error());
  const std::string text = read->value_or("");
  const std::string edited = edit(text);
  if (edited == text) return {};
  if (!*read) return write_file_atomically(list, edited);
  return rewrite_handler_list(list, edited, kept);
}

}  // namespace

Result<fs::path> user_link_entry_path() {
  auto data_home = xdg_data_home();
  if (!data_home) return fail(data_home.error());
  return *data_home / "applications" / (std::string(kProductIdentifier) + "-url.desktop");
}

std::optional<InstalledLinkEntry> installed_link_entry() {
  const std::string name = std::string(kProductIdentifier) + ".desktop";
  std::vector<fs::path> dirs;
  // A user's own install (`cmake --install --prefix ~/.local`) is read before them all.
  const auto data_home = xdg_data_home();
  if (data_home) dirs.push_back(*data_home);
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    // A relative folder is no XDG data folder.
    if ((*dir)[0] == '/') dirs.emplace_back(*dir);
  }
  for (const fs::path& dir : dirs) {
    const fs::path path = dir / "applications" / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    // The first one found hides the others from the desktop, so it alone decides.
    const KeyFile entry = read_desktop_entry(path);
    if (!entry || !lists_link_type(entry.get())) return std::nullopt;
    const auto program = exec_program(entry.get());
    // A bare name would be looked up on the PATH of whoever opens the link: it names no file.
    if (!program || !fs::path(*program).is_absolute() || !fs::exists(*program, ec)) {
      return std::nullopt;
    }
    return InstalledLinkEntry{.program = *program, .users_own = data_home && dir == *data_home};
  }
  return std::nullopt;
}

Result<void> make_user_link_entry_default() {
  auto entry = user_link_entry_path();
  if (!entry) return fail(entry.error());
  const std::string name = entry->filename().string();
  return edit_handler_list(
      [&](std::string_view text) { return with_default_handler(text, name); },
      "it is left as it is");
}

Result<void> remove_user_link_handler(InstalledDefault then) {
  auto entry = user_link_entry_path();
  if (!entry) return fail(entry.error());
  const std::string name = entry->filename().string();
  const std::string installed = std::string(kProductIdentifier) + ".desktop";
  // The defaults go first: should their edit fail, the entry they name is still there.
  auto edited = edit_handler_list(
      [&](std::string_view text) {
        std::string out = without_handler(text, name);
        return then == InstalledDefault::make ? with_default_handler(out, installed) : out;
      },
      "it and the per-user link entry it names are left as they are");
  if (!edited) return edited;
  std::error_code ec;
  fs::remove(*entry, ec);
  if (ec) return fail("cannot remove " + entry->string() + ": " + ec.message());
  return remove_link_launcher();
}

Result<void> remove_stale_user_link_handler() {
  auto entry = user_link_entry_path();
  if (!entry) return fail(entry.error());
  std::error_code ec;
  if (!fs::exists(*entry, ec)) return {};
  const KeyFile read = read_desktop_entry(*entry);
  const auto program = read ? exec_program(read.get()) : std::nullopt;
  if (!program || !fs::path(*program).is_absolute()) return {};
  // Only a program known to be gone counts: a folder that cannot be searched proves nothing.
  if (fs::exists(*program, ec) || ec) return {};
  return remove_user_link_handler();
}

}  // namespace velquist
