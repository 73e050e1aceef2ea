#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velquist {

// The one UTF-8 reader of the project: validation, lossy conversion and decoding all follow
// the same rules (no overlong forms, no surrogates, nothing beyond U+10FFFF).

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4), or 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text: valid sequences are kept, and each maximal ill-formed subpart is
// replaced by one U+FFFD, as the Unicode standard (and the Encoding Standard) recommend.
std::string to_utf8_lossy(std::string_view bytes);

// `to_utf8_lossy` in place: text that is already valid, the usual case, is only checked, never
// copied.
void replace_invalid_utf8(std::string& text);

// The code points of text that is valid UTF-8.
std::u32string decode_valid_utf8(std::string_view text);

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length);

// Appends the UTF-8 bytes of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace velquist
