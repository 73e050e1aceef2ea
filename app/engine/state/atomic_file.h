#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velquist {

// Writes `text` to `path` through the temporary file beside it (the extension replaced by
// "json.tmp"), flushed to disk before it is renamed over the target, and the folder flushed
// after, so a crash or a power cut leaves either the old or the new complete file. Creates
// missing parent folders.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace velquist
