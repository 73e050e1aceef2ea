#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velquist {

// `text` without the Unicode White_Space characters at either end (UTF-8).
std::string_view trim_unicode_whitespace(std::string_view text);

// Replaces every occurrence of `from` (not empty) in `text` by `to`, left to right, never
// inside a replacement; returns how many were replaced.
std::size_t replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace velquist
