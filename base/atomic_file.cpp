#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velquist {
namespace {

Error os_error(const std::string& what, int err) {
  return Error::message(what + ": " + std::strerror(err));
}

// The rename lives in the folder's own data: until that reaches the disk, a power cut can
// bring back the old file. A file system that cannot sync a folder has nothing to lose there.
Result<void> sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path name = folder.empty() ? "." : folder;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(name.string(), errno));
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0 && err != EINVAL) return fail(os_error(name.string(), err));
  return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                   const FileAccess& access) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(path.parent_path().string() + ": " + ec.message());

  std::filesystem::path temp = path;
  temp += ".tmp";
  // Whatever stands at the temporary name goes first: a crashed save's rest, a FIFO that would
  // hold the open (and the engine lock with it), a link that would take the bytes elsewhere.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(temp.string(), errno));
  // A save that fails gives back the room its part took, which matters on a full disk.
  const auto abandon = [&](int err, bool open) -> Result<void> {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error(temp.string(), err));
  };
  // The owner first: a change of owner clears the set-id bits the mode may carry.
  if (access.owner || access.group) {
    const uid_t owner = access.owner ? static_cast<uid_t>(*access.owner) : static_cast<uid_t>(-1);
    const gid_t group = access.group ? static_cast<gid_t>(*access.group) : static_cast<gid_t>(-1);
    if (::fchown(fd, owner, group) != 0) {
      const int err = errno;
      // A user may give a file only a group they belong to: the file they own in another
      // group (an administrator's chown) is still theirs to rewrite, in their own group.
      const bool group_refused =
          err == EPERM && access.group && ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0;
      if (!group_refused) return abandon(err, true);
    }
  }
  // Set outright, so the umask takes nothing away from a mode the caller keeps.
  if (::fchmod(fd, static_cast<mode_t>(access.mode)) != 0) return abandon(errno, true);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno, true);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno, true);
  if (::close(fd) != 0) return abandon(errno, false);

  std::filesystem::rename(temp, path, ec);
  if (ec) {
    ::unlink(temp.c_str());
    return fail(path.string() + ": " + ec.message());
  }
  return sync_folder(path.parent_path());
}

}  // namespace velquist
