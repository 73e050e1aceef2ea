#include "platform/desktop/link_handler_entries.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file_text.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/desktop/desktop_entry.h"

namespace velquist {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLinkType = "x-scheme-handler/velquist";
// Far above any desktop entry or handler list a desktop writes.
constexpr std::uint64_t kMaxEntryBytes = 1024 * 1024;

// $XDG_DATA_DIRS in order, with the XDG base directory default when unset or empty.
std::vector<fs::path> system_data_dirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs =
      value != nullptr && value[0] != '\0' ? value : "/usr/local/share/:/usr/share/";
  std::vector<fs::path> found;
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') found.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return found;
}

bool lists_link_type(std::string_view mime_types) {
  while (!mime_types.empty()) {
    const std::size_t end = mime_types.find(';');
    if (trim_unicode_whitespace(mime_types.substr(0, end)) == kLinkType) return true;
    if (end == std::string_view::npos) break;
    mime_types.remove_prefix(end + 1);
  }
  return false;
}

// `list` (entry names joined by ';') without `name`; empty when nothing else was in it.
std::string without_name(std::string_view list, std::string_view name) {
  const bool closed = !list.empty() && list.back() == ';';
  std::string kept;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string_view item = trim_unicode_whitespace(list.substr(0, end));
    if (!item.empty() && item != name) {
      if (!kept.empty()) kept += ';';
      kept += item;
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  if (closed && !kept.empty()) kept += ';';
  return kept;
}

// A mimeapps.list with `name` taken out of the velquist:// lines of the groups a handler
// registration writes to; every other line byte for byte.
std::string without_handler(std::string_view text, std::string_view name) {
  std::string out;
  bool in_handler_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    const std::string_view trimmed = trim_unicode_whitespace(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      in_handler_group = trimmed == "[Default Applications]" || trimmed == "[Added Associations]";
    }
    const std::size_t equals = trimmed.find('=');
    if (!in_handler_group || equals == std::string_view::npos ||
        trim_unicode_whitespace(trimmed.substr(0, equals)) != kLinkType) {
      out += line;
      continue;
    }
    const std::string kept =
        without_name(trim_unicode_whitespace(trimmed.substr(equals + 1)), name);
    if (!kept.empty()) out += std::string(kLinkType) + "=" + kept + "\n";
  }
  return out;
}

}  // namespace

Result<fs::path> user_link_entry_path() {
  auto data_home = xdg_data_home();
  if (!data_home) return fail(data_home.error());
  return *data_home / "applications" / (std::string(kProductIdentifier) + "-url.desktop");
}

bool system_entry_opens_links(const fs::path& executable) {
  const std::string name = std::string(kProductIdentifier) + ".desktop";
  std::vector<fs::path> dirs = system_data_dirs();
  // A user's own install (`cmake --install --prefix ~/.local`) is read before them all; its
  // removal by the install manifest then leaves no entry of the program's behind.
  if (auto data_home = xdg_data_home()) dirs.insert(dirs.begin(), *data_home);
  for (const fs::path& dir : dirs) {
    const fs::path entry = dir / "applications" / name;
    std::error_code ec;
    if (!fs::exists(entry, ec)) continue;
    // The first one found hides the others from the desktop, so it alone decides.
    const auto text = read_file_text(entry, kMaxEntryBytes);
    if (!text) return false;
    const auto exec = desktop_entry_value(*text, "Exec");
    const auto program = exec ? desktop_exec_program(*exec) : std::nullopt;
    // A bare name would be looked up on the PATH of whoever opens the link: it names no file.
    if (!program || !fs::path(*program).is_absolute()) return false;
    if (!fs::equivalent(*program, executable, ec) || ec) return false;
    const auto types = desktop_entry_value(*text, "MimeType");
    return types && lists_link_type(*types);
  }
  return false;
}

Result<void> remove_user_link_handler() {
  auto entry = user_link_entry_path();
  if (!entry) return fail(entry.error());
  auto config = xdg_config_home();
  if (!config) return fail(config.error());
  // The defaults go first: should their edit fail, the entry they name is still there.
  const fs::path list = *config / "mimeapps.list";
  std::error_code ec;
  if (fs::exists(list, ec)) {
    const auto text = read_file_text(list, kMaxEntryBytes);
    if (!text) return fail(text.error().context("cannot read " + list.string()));
    const std::string edited = without_handler(*text, entry->filename().string());
    if (edited != *text) {
      if (auto written = write_desktop_file(list, edited); !written) return written;
    }
  }
  fs::remove(*entry, ec);
  if (ec) return fail("cannot remove " + entry->string() + ": " + ec.message());
  return {};
}

}  // namespace velquist
