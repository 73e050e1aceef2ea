#include "app/engine/state/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velquist {
namespace {

Error os_error(const std::string& what, int err) {
  return Error::message(what + ": " + std::strerror(err));
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(path.parent_path().string() + ": " + ec.message());

  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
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
  return {};
}

}  // namespace velquist
