/*
 * Reads and rewrites handler lists, caches and desktop entries as text, only where they concern
 * kLinkType. read_handler_file loads a file; lists_link_type asks GLib's parsed entry.
 * without_name, edit_link_lines and with_link_line are pure string transforms, so a caller can use
 * their output as the new contents or compare it with the old to skip a write. They trim blanks
 * only to compare names, headers and keys, and copy every byte they keep as it was written.
 */
#include "platform/desktop/link_handler_text.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/file_text.h"
#include "base/text.h"

namespace velquist {

Result<std::optional<std::string>> read_handler_file(const std::filesystem::path& path,
                                                     std::uint64_t limit) {
  std::error_code ec;
  // A symbolic link whose target is missing still counts as a file here. It reaches
  // read_file_text, and that failure is reported instead of being taken as no file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  auto read = read_file_text(path, limit);
  if (!read) return fail(read.error().context("cannot read " + path.string()));
  return std::optional<std::string>(std::move(*read));
}

bool lists_link_type(GKeyFile* entry) {
  g_auto(GStrv) types = g_key_file_get_string_list(
      entry, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr, nullptr);
  // The list is null when the group or key is missing, which gives false; items must match
  // kLinkType exactly, without trimming.
  for (gchar** type = types; type != nullptr && *type != nullptr; ++type) {
    if (*type == kLinkType) return true;
  }
  return false;
}

std::optional<std::string> without_name(std::string_view list, std::string_view name) {
  std::string kept;
  bool found = false;
  while (true) {
    const std::size_t end = list.find(';');
    const std::string_view item = list.substr(0, end);
    // Every copy of `name` is dropped. For example, "a.desktop; b.desktop;" without "b.desktop"
    // keeps "a.desktop;" and the empty item after the last ';', giving "a.desktop;".
    if (trim_unicode_whitespace(item) == name) {
      found = true;
    } else {
      kept += item;
      if (end != std::string_view::npos) kept += ';';
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  if (!found) return std::nullopt;
  return kept;
}

std::string edit_link_lines(
    std::string_view text, std::initializer_list<std::string_view> groups,
    const std::function<std::optional<std::string>(std::string_view value)>& edit) {
  std::string out;
  bool in_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    std::string_view content = line;
    if (content.ends_with('\n')) content.remove_suffix(1);
    if (content.ends_with('\r')) content.remove_suffix(1);
    const std::string_view trimmed = trim_unicode_whitespace(content);
    // Any header line ends or starts the group, so keys under an unlisted group are never edited.
    if (!trimmed.empty() && trimmed.front() == '[') {
      in_group = std::ranges::find(groups, trimmed) != groups.end();
    }
    const std::size_t equals = content.find('=');
    // The key is compared trimmed, but `edit` gets the value exactly as written after the first
    // '=', blanks included.
    const std::optional<std::string> value =
        in_group && equals != std::string_view::npos &&
                trim_unicode_whitespace(content.substr(0, equals)) == kLinkType
            ? edit(content.substr(equals + 1))
            : std::nullopt;
    if (!value) {
      out += line;
      continue;
    }
    // A value of only blanks and ';' names no handler, so the whole line is dropped, its line end
    // included.
    if (trim_unicode_whitespace(*value).find_first_not_of(';') == std::string_view::npos) continue;
    out += content.substr(0, equals + 1);
    out += *value;
    // The original line end is kept: LF, CRLF, or none on a last line.
    out += line.substr(content.size());
  }
  return out;
}

std::string with_link_line(std::string_view text, std::string_view group, std::string_view value) {
  std::string out(text);
  const std::string line = std::string(kLinkType) + "=" + std::string(value);
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      // The group's header is the last line, without an end: so is the new line.
      if (trim_unicode_whitespace(std::string_view(out).substr(at)) != group) break;
      return out + "\n" + line;
    }
    if (trim_unicode_whitespace(std::string_view(out).substr(at, end - at)) == group) {
      // The new line ends as the header does.
      const bool crlf = end > at && out[end - 1] == '\r';
      out.insert(end + 1, line + (crlf ? "\r\n" : "\n"));
      return out;
    }
    at = end + 1;
  }
  // The new group starts on its own line even when the file lacks a final end. For example,
  // "[A]\nk=v" with group "[B]" gives "[A]\nk=v\n[B]\nx-scheme-handler/velquist=<value>\n".
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  out += std::string(group) + "\n" + line + "\n";
  return out;
}

}  // namespace velquist
