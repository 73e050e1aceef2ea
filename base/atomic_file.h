#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace velquist {

// The permission bits, owner and group a file written by `write_file_atomically` gets.
struct FileAccess {
  std::filesystem::perms mode =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  // None: the writer's own. A group the writer may not give (one a user is no member of)
  // becomes the writer's own; an owner the writer may not give fails the write.
  std::optional<std::uint32_t> owner = std::nullopt;
  std::optional<std::uint32_t> group = std::nullopt;
};

// Writes `text` to `path` through the temporary file "<path>.tmp" beside it, given `access`
// and flushed to disk before it is renamed over the target, and the folder flushed after, so
// a crash or a power cut leaves either the old or the new complete file. Creates missing
// parent folders. `path` itself is replaced, never followed: a caller that means a link's
// target passes the target.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                   const FileAccess& access = {});

}  // namespace velquist
