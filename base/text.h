#pragma once

#include <string_view>

namespace velquist {

// `text` without the Unicode White_Space characters at either end (UTF-8).
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace velquist
