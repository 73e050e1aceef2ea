/*
 * Replaces a file's contents in one step. The text goes to a temporary sibling file, which is
 * written in full, flushed to disk with fsync and closed, then renamed over the target. Each
 * failure comes back as an error with the path and the system's message.
 */
#include "app/engine/atomic_file.h"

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
  // For "settings.json" the temporary file is "settings.json.tmp"; any other extension is
  // replaced, so "a.txt" gives "a.json.tmp".
  temp.replace_extension("json.tmp");
  // A new temporary file gets mode 0600; an existing one is truncated.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(temp.string(), errno));
  std::size_t written = 0;
  // write may take less than asked or be interrupted, so the loop resumes at `written` and retries
  // on EINTR.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(os_error(temp.string(), err));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(temp.string(), err));
  }
  if (::close(fd) != 0) return fail(os_error(temp.string(), errno));

  std::filesystem::rename(temp, path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  return {};
}

}  // namespace velquist
