#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velquist {

// `text` as one line of plain text, for the journal and the diagnostic log: a text from a
// service, a file or a page can then neither start a line of its own nor send a terminal
// sequence. Shown escaped: a line feed as \n, a carriage return as \r, a tab as \t, any other
// control character below U+0080 and DEL as \xNN, a C1 control and the Unicode line and
// paragraph separators as \u{NN..}, each byte of an invalid UTF-8 sequence as \xNN, and the
// backslash itself as \\ (so an escape in the line always stands for the byte it names).
// Everything else is kept as it is.
std::string one_line_text(std::string_view text);

// Appends `text` made one line to `out` while `out` stays within `limit` bytes: the first
// character or escape that would pass it ends the text there, so none is ever parted.
// Returns how many bytes of `text` were taken.
std::size_t append_one_line(std::string& out, std::string_view text, std::size_t limit);

}  // namespace velquist
