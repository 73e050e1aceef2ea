#pragma once

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// The MIME type of velquist:// links, as handler lists and desktop entries name it.
inline constexpr std::string_view kLinkType = "x-scheme-handler/velquist";

// The text of a handler list or cache of at most `limit` bytes; none when no file (not even a
// link) stands at `path`.
Result<std::optional<std::string>> read_handler_file(const std::filesystem::path& path,
                                                     std::uint64_t limit);

// Whether a desktop entry lists kLinkType in its MimeType, as the desktop reads the list.
bool lists_link_type(GKeyFile* entry);

// The handler list `list` (entry names joined by ';', as written) without `name`, every other
// byte kept; none when `name` is not in it.
std::optional<std::string> without_name(std::string_view list, std::string_view name);

// Hands each velquist:// line of the groups named in `groups` (headers such as
// "[Default Applications]") of a handler list or cache to `edit`, with the line's value as
// written; `edit` gives the value to write instead, none to keep the line as it is, or a value
// naming no handler to drop the line. Every other byte stays: the other lines and handlers,
// each line's end (LF or CRLF, or none at the end of the file), bytes that are no UTF-8.
std::string edit_link_lines(
    std::string_view text, std::initializer_list<std::string_view> groups,
    const std::function<std::optional<std::string>(std::string_view value)>& edit);

// `text` with the line "x-scheme-handler/velquist=<value>" added at the top of `group`, ended
// as the group's header is; the group is made at the end when missing.
std::string with_link_line(std::string_view text, std::string_view group, std::string_view value);

}  // namespace velquist
