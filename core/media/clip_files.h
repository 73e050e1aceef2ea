#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// Puts a copy of `source` into `folder` (created when missing) as "<prefix>-<source's name>"
// ("file" when the source has no name or a non-UTF-8 one), replacing a file of that name.
// Characters that could leave the folder ("/", "\", NUL, control characters) are replaced in
// the prefix. A hard link on one file system, else a copy of the bytes; the source stays, so
// the caller removes it only once the copy is recorded. Returns the new path.
Result<std::filesystem::path> copy_into_folder(const std::filesystem::path& folder,
                                               const std::filesystem::path& source,
                                               std::string_view prefix);

// Renames, else copies (replacing the destination) and deletes the source, ignoring a failed
// delete. Only a failed copy is reported, with the file system's text.
Result<void> move_file(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

// The names the capture gives a clip's files: the stem "clip-<Unix milliseconds>" with exactly
// 13 digits (zero-padded for a clock set before 2001), then ".mp4" and ".jpg", and
// "-selfie.mp4" and "-selfie.jpg" for the selfie clip. The clean-up removes nothing else, since
// the clips folder may be a link to a folder holding the user's own files, such as "clip-1.mp4".
inline constexpr std::size_t kClipTimeDigits = 13;
std::string clip_file_stem(std::uint64_t unix_ms);
bool is_clip_file_name(std::string_view name);
// A name `copy_into_folder` gives one of them: "<prefix>-" then a clip file name.
bool is_queued_clip_file_name(std::string_view name);

// The folder inside the clips folder that keeps the last posted clip for replay, and its files.
inline constexpr std::string_view kLastFolder = "last";
inline constexpr std::string_view kLastVideo = "last.mp4";
inline constexpr std::string_view kLastSelfieVideo = "last-selfie.mp4";

// Deletes `folder`/"last": its two files, then the folder when nothing else is left in it. A
// link in its place is removed, never followed. Every failure is ignored.
void remove_last_folder(const std::filesystem::path& folder);

// Deletes that one file; the operating system's error when it cannot.
Result<void> remove_file_owned(std::filesystem::path path);

}  // namespace velquist
