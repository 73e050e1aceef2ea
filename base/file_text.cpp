#include "base/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

namespace velquist {
namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string limit_text(std::uint64_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                : std::to_string(bytes) + " bytes";
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> read_file_text(const std::filesystem::path& file, std::uint64_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return fail("the file is larger than " + limit_text(max_bytes));
  try {
    std::string text;
    text.reserve(size);
    char buffer[1 << 14];
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text(errno));
      }
      if (n == 0) return text;
      // The file may grow while it is read.
      if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
        return fail("the file is larger than " + limit_text(max_bytes));
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to read the file");
  }
}

void keep_rejected_file(const std::filesystem::path& file, std::optional<std::string_view> content,
                        std::string_view what, std::string_view reason) {
  std::string line = std::string(what) + "を読めませんでした（" + std::string(reason) + "）";
  if (content) {
    std::filesystem::path kept = file;
    kept += ".bad";
    // The bytes already read are written, so nothing is opened twice or copied from a file
    // that may have changed since.
    FileDescriptor fd(
        ::open(kept.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0600));
    Result<void> written = fd.get() < 0 ? Result<void>(fail(errno_text(errno)))
                                        : write_all(fd.get(), *content);
    if (written) {
      line += "。元のファイルを " + kept.string() + " に残しました";
    } else {
      line += "。" + kept.string() + " に残せませんでした: " + written.error().full_text();
    }
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace velquist
