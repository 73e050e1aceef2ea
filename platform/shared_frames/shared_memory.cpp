/*
 * Opens POSIX shared-memory objects read-only and copies bytes out of them. Names are validated
 * and then prefixed with a process-wide prefix set through set_shared_name_prefix. open checks
 * that the object is a regular file owned by this user before SharedObject hands out its
 * descriptor. SharedObject owns that descriptor and closes it.
 */
#include "platform/shared_frames/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

namespace velquist {
namespace {

std::mutex g_prefix_mutex;
std::string g_prefix;

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

void set_shared_name_prefix(std::string prefix) {
  std::lock_guard lock(g_prefix_mutex);
  g_prefix = std::move(prefix);
}

std::string shared_name_prefix() {
  std::lock_guard lock(g_prefix_mutex);
  return g_prefix;
}

bool is_valid_shared_name(std::string_view name) {
  // Accepts one path component of printable ASCII: no '/', control or non-ASCII byte, at most 255
  // characters, and not "." or "..".
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c < 0x20 || c > 0x7E || c == '/') return false;
  }
  return true;
}

std::string shared_object_path(std::string_view name) {
  // For example, the prefix "app-" and the name "cam" give "/app-cam".
  return "/" + shared_name_prefix() + std::string(name);
}

std::string texture_object_name(std::uint32_t share_handle) {
  char buffer[24];
  // The handle is written as 8 lowercase hex digits; the 19 characters, terminator included, fit
  // the buffer.
  std::snprintf(buffer, sizeof buffer, "spout-tex-%08x", share_handle);
  return buffer;
}

Result<SharedObject> SharedObject::open(std::string_view name) {
  if (!is_valid_shared_name(name)) return fail("共有メモリの名前が不正です");
  // glibc adds O_NOFOLLOW and O_CLOEXEC itself. Anyone can plant a FIFO under a sender's
  // name, and opening one without O_NONBLOCK waits for a writer for ever.
  const int fd = ::shm_open(shared_object_path(name).c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text(errno));
  // Wrapped at once so that the descriptor is closed on the failure returns below.
  SharedObject object(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  // /dev/shm is writable by everyone: only our own regular files are trusted.
  if (!S_ISREG(st.st_mode)) return fail("共有メモリが通常のファイルではありません");
  if (st.st_uid != ::geteuid()) return fail("共有メモリの所有者が違います");
  return object;
}

SharedObject::SharedObject(SharedObject&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SharedObject& SharedObject::operator=(SharedObject&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SharedObject::~SharedObject() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> SharedObject::size() const {
  struct stat st {};
  // Queried on each call, so it reflects the object's current size.
  if (::fstat(fd_, &st) != 0) return fail(errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> SharedObject::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // Interrupted reads are retried, and short reads continue from where they stopped. Reaching
      // end of file before the span is filled is an error.
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return fail("共有メモリが途中で終わっています");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> read_shared_memory(std::string_view name,
                                                            std::size_t size) {
  auto object = SharedObject::open(name);
  if (!object) return std::nullopt;
  const auto object_size = object->size();
  // Every failure becomes nullopt. An object larger than `size` is accepted, and only its first
  // `size` bytes are read.
  if (!object_size || *object_size < size) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (!object->read_at(0, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace velquist
