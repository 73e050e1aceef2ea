#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velquist {

// Moves `source` into `folder` (created when missing) as "<prefix>-<source's name>" ("file"
// when the source has no name or a non-UTF-8 one), replacing a file of that name. Characters
// that could leave the folder ("/", "\", NUL, control characters) are replaced in the prefix.
// Renames, else copies and deletes the source (a failed delete is ignored). Returns the new path.
Result<std::filesystem::path> move_into_folder(const std::filesystem::path& folder,
                                               const std::filesystem::path& source,
                                               std::string_view prefix);

// Renames, else copies (replacing the destination) and deletes the source, ignoring a failed
// delete. Only a failed copy is reported, with the file system's text.
Result<void> move_file(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

// Deletes `folder`/"last" with its contents; every failure is ignored.
void remove_last_folder(const std::filesystem::path& folder);

// Deletes that one file; the operating system's error when it cannot.
Result<void> remove_file_owned(std::filesystem::path path);

}  // namespace velquist
