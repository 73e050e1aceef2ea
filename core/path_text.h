#pragma once

#include <filesystem>
#include <string>

namespace velquist {

// The path as UTF-8 text for messages, each byte that is not part of a well-formed UTF-8
// sequence replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace velquist
