#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velquist {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The path as UTF-8 text for messages, each ill-formed byte sequence replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace velquist
