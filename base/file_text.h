#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velquist {

// The whole content of a file; nothing when it cannot be opened or read (a folder, an I/O
// failure). Read through C streams, so a failure is a value, never an exception.
std::optional<std::string> read_file_text(const std::filesystem::path& file);

}  // namespace velquist
