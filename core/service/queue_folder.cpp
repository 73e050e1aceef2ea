#include "core/service/queue_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velquist {
namespace {

namespace fs = std::filesystem;

// The canonical form of a path whose last part may not exist yet, without a trailing "/".
std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code ec;
  fs::path form = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  if (!form.has_filename() && form.has_parent_path()) form = form.parent_path();
  return form;
}

}  // namespace

QueueFolder QueueFolder::examine(const fs::path& path) {
  QueueFolder folder;
  folder.path_ = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) folder.refusal_ = std::strerror(errno);
    return folder;
  }
  if (S_ISLNK(info.st_mode)) {
    folder.refusal_ = "リンクです";
  } else if (!S_ISDIR(info.st_mode)) {
    folder.refusal_ = "フォルダではありません";
  } else if (info.st_uid != ::geteuid()) {
    folder.refusal_ = "ほかのユーザーのフォルダです";
  }
  folder.exists_ = true;
  folder.device_ = info.st_dev;
  folder.inode_ = info.st_ino;
  return folder;
}

bool QueueFolder::holds(const fs::path& file) const {
  if (refusal_ || !file.is_absolute()) return false;
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path parent = file.parent_path();
  if (exists_) {
    // The kernel resolves the parent, so a ".." or a link on the way counts for where it leads.
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0) return false;
    if (info.st_dev != device_ || info.st_ino != inode_) return false;
  } else {
    const auto mine = canonical_form(path_);
    const auto theirs = canonical_form(parent);
    if (!mine || !theirs || *mine != *theirs) return false;
  }
  // A link or a folder planted under the name counts as outside; a file not there yet is
  // inside: posting it fails on its own.
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) != 0) return true;
  return S_ISREG(entry.st_mode);
}

}  // namespace velquist
