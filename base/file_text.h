#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// A regular file opened for reading without waiting (a FIFO never holds the caller) and
// checked before any read: anything that is not a regular file is refused.
class RegularFile {
 public:
  static Result<RegularFile> open(const std::filesystem::path& file);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Which file was opened, whatever name led to it.
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }
  // Appends the bytes from `offset` to the end of the file, at most `max_bytes` of them, to
  // `into`, read straight into its storage. On failure `into` is as it was. Running out of
  // memory is an error value.
  Result<void> read_from(std::uint64_t offset, std::uint64_t max_bytes, std::string& into) const;

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// The largest file read by default; each caller passes the limit its file deserves.
inline constexpr std::uint64_t kMaxFileTextBytes = 64ull << 20;

// The whole content of one of the tool's own files. Only a regular file of at most
// `max_bytes` is read: anything else (a folder, a FIFO, a device behind a link, a file above
// the limit) is refused with an error before a byte is read, and the open never waits for a
// writer. Failures, running out of memory included, are values, never exceptions.
Result<std::string> read_file_text(const std::filesystem::path& file,
                                   std::uint64_t max_bytes = kMaxFileTextBytes);

// Where a rejected file's content is kept: "<file>.bad" beside it.
std::filesystem::path rejected_file_path(const std::filesystem::path& file);

// A file that exists but was rejected is kept as "<file>.bad" (an older one replaced) before
// defaults can be saved over it, and one diagnostic line says so: "<what>を読めませんでした
// (<reason>)" and where the content went. `content` is what was read; nothing is kept when
// the file could not be read at all.
void keep_rejected_file(const std::filesystem::path& file, std::optional<std::string_view> content,
                        std::string_view what, std::string_view reason);

}  // namespace velquist
