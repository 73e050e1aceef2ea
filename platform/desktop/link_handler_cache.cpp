#include "platform/desktop/link_handler_cache.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/key_file.h"
#include "platform/desktop/link_handler_text.h"

namespace velquist {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheGroup = "[MIME Cache]";
// Far above the cache of any folder of a user's entries.
constexpr std::uint64_t kMaxCacheBytes = 4 * 1024 * 1024;

// The names written on a velquist:// line, each followed by ';' as update-desktop-database
// ends them.
std::vector<std::string> names_on_line(std::string_view value) {
  std::vector<std::string> names;
  while (!value.empty()) {
    const std::size_t end = value.find(';');
    const std::string_view name = trim_unicode_whitespace(value.substr(0, end));
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return names;
}

// The line's value with `ours` (the program's entries, each present or not) as they are in
// the folder: the present ones first when any is missing from it, the absent ones taken out,
// every other name kept in its place; none when the line says so already.
std::optional<std::string> with_our_names(std::string_view value,
                                          const std::vector<std::pair<std::string, bool>>& ours) {
  std::vector<std::string> names = names_on_line(value);
  bool changed = false;
  std::vector<std::string> added;
  for (const auto& [name, present] : ours) {
    const auto at = std::ranges::find(names, name);
    if (present && at == names.end()) {
      added.push_back(name);
    } else if (!present && at != names.end()) {
      names.erase(at);
      changed = true;
    }
  }
  if (!changed && added.empty()) return std::nullopt;
  names.insert(names.begin(), added.begin(), added.end());
  std::string line;
  for (const std::string& name : names) line += name + ";";
  return line;
}

bool takes_links(const fs::path& entry) {
  const KeyFile read = read_desktop_entry(entry);
  return read && lists_link_type(read.get());
}

}  // namespace

Result<void> refresh_link_handler_cache() {
  auto data_home = xdg_data_home();
  if (!data_home) return fail(data_home.error());
  const fs::path folder = *data_home / "applications";
  const std::string identifier(kProductIdentifier);
  std::vector<std::pair<std::string, bool>> ours;
  for (std::string name : {identifier + ".desktop", identifier + "-url.desktop"}) {
    const bool present = takes_links(folder / name);
    ours.emplace_back(std::move(name), present);
  }

  const fs::path cache = folder / "mimeinfo.cache";
  auto read = read_handler_file(cache, kMaxCacheBytes);
  if (!read) return fail(read.error());
  const std::string text = read->value_or("");
  bool found = false;
  std::string edited = edit_link_lines(text, {kCacheGroup}, [&](std::string_view value) {
    found = true;
    return with_our_names(value, ours);
  });
  if (!found) {
    if (auto line = with_our_names("", ours)) edited = with_link_line(edited, kCacheGroup, *line);
  }
  if (edited == text) return {};
  // Readable by all, as update-desktop-database leaves it.
  constexpr fs::perms kCacheMode = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read;
  auto written = write_file_atomically(cache, edited, {.mode = kCacheMode});
  if (!written) return fail(written.error().context("cannot update " + cache.string()));
  return {};
}

}  // namespace velquist
