#pragma once

#include <cstddef>
#include <string_view>

namespace velquist {

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4), or 0 when the
// bytes there are not one (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

}  // namespace velquist
