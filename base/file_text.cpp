/*
 * Reads regular files under a size bound and keeps a copy of a rejected file's bytes beside it.
 * RegularFile::open opens without blocking, refuses anything but a regular file and records its
 * size, device and inode; read_from appends bytes from an offset with pread; read_file_text joins
 * the two with one probe byte past the limit. keep_rejected_file writes the bytes already read to
 * the ".bad" path and reports the outcome in one unbounded diagnostic line.
 */
#include "base/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "base/diagnostic_lines.h"

namespace velquist {
namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

// Closes the descriptor when it leaves scope, so each return in keep_rejected_file releases it.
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

// Whole mebibytes read as such: 4194304 gives "4 MiB", 1000 gives "1000 bytes", and 0 gives "0
// MiB".
std::string limit_text(std::uint64_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                : std::to_string(bytes) + " bytes";
}

// Loops because write may take fewer bytes than asked; an interrupted call is retried.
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

Result<RegularFile> RegularFile::open(const std::filesystem::path& file) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // Wrapped at once, so each failure below closes the descriptor.
  RegularFile opened(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  opened.size_ = static_cast<std::uint64_t>(st.st_size);
  opened.device_ = st.st_dev;
  opened.inode_ = st.st_ino;
  return opened;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      device_(other.device_),
      inode_(other.inode_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> RegularFile::read_from(std::uint64_t offset, std::uint64_t max_bytes,
                                    std::string& into) const {
  const std::size_t kept = into.size();
  try {
    // What the file held when opened comes in one call; growth since then in small steps.
    constexpr std::uint64_t kStep = 1 << 16;
    // Size 100, offset 40 and max 1000 give expected 60: the first call asks for 60, later calls
    // for min(what is left of the max, 65536). An offset at or past the size gives 0, so every
    // call asks in steps.
    const std::uint64_t expected = offset < size_ ? std::min(size_ - offset, max_bytes) : 0;
    into.reserve(kept + expected);
    std::uint64_t got = 0;
    while (got < max_bytes) {
      const std::size_t want =
          std::min<std::uint64_t>(max_bytes - got, got < expected ? expected - got : kStep);
      const std::size_t at = into.size();
      ssize_t n = 0;
      int error = 0;
      // The size handed to the callback is not used: GCC 12's library may hand the grown
      // capacity instead of the size asked for.
      into.resize_and_overwrite(at + want, [&](char* data, std::size_t) {
        n = ::pread(fd_, data + at, want, static_cast<off_t>(offset + got));
        error = errno;
        // The string ends where the read ended, so a short or failed read leaves no unread bytes
        // appended.
        return at + (n > 0 ? static_cast<std::size_t>(n) : 0);
      });
      if (n < 0) {
        if (error == EINTR) continue;
        // A failed read restores the caller's original length, dropping whatever this call
        // appended.
        into.resize(kept);
        return fail(errno_text(error));
      }
      // A result of 0 is end of file; a short read simply loops for the rest.
      if (n == 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    return {};
  } catch (const std::bad_alloc&) {
    into.resize(kept);
    return fail("not enough memory to read the file");
  }
}

Result<std::string> read_file_text(const std::filesystem::path& file, std::uint64_t max_bytes) {
  auto opened = RegularFile::open(file);
  if (!opened) return fail(opened.error());
  const Error too_large = Error::message("the file is larger than " + limit_text(max_bytes));
  // Checked before reading, so an oversize file costs no allocation.
  if (opened->size() > max_bytes) return fail(too_large);
  // One byte more than allowed tells a file that grew past the limit while it was read.
  const std::uint64_t probe = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  std::string text;
  auto read = opened->read_from(0, probe, text);
  if (!read) return fail(read.error());
  if (text.size() > max_bytes) return fail(too_large);
  return text;
}

std::filesystem::path rejected_file_path(const std::filesystem::path& file) {
  std::filesystem::path kept = file;
  kept += ".bad";
  return kept;
}

void keep_rejected_file(const std::filesystem::path& file, std::optional<std::string_view> content,
                        std::string_view what, std::string_view reason) {
  // Without content only the reason is reported and nothing is written.
  std::string line = std::string(what) + "を読めませんでした（" + std::string(reason) + "）";
  if (content) {
    // O_NONBLOCK keeps a FIFO standing at the ".bad" path from blocking the open; O_TRUNC replaces
    // an older kept copy.
    const std::filesystem::path kept = rejected_file_path(file);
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
  // Emitted whether or not the copy was kept.
  write_unbounded_line(line);
}

}  // namespace velquist
