#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velquist {

// The guest queue's folder as the tool may use it. The queue posts and deletes the files its
// entries name, so only a real folder of this user counts: judged without following the folder
// itself, a link in its place (to a folder of the user's own files, say) or a folder of another
// user is refused. The folders above it may be links, as in any path.
class QueueFolder {
 public:
  // Looks at `path` once; later calls go by what was found then.
  static QueueFolder examine(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // Why nothing in the folder may be read, posted or deleted; nothing when the folder is this
  // user's own or does not exist.
  const std::optional<std::string>& refusal() const { return refusal_; }
  bool usable() const { return !refusal_.has_value(); }

  // Whether `file` lies directly in this folder, whatever path reaches it: an absolute path to
  // a plain name whose parent is this very folder (the same device and inode; the same
  // canonical path while the folder does not exist), and which is a regular file or not there
  // at all, judged without following it. Never for a refused folder.
  bool holds(const std::filesystem::path& file) const;

 private:
  std::filesystem::path path_;
  std::optional<std::string> refusal_;
  bool exists_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace velquist
