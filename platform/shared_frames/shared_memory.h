#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Frames shared between processes through POSIX shared memory: the list of sender names, each
// sender's 16-byte info record and its pixel buffer ("texture"). Everything read here was
// written by another process and is checked before use.
namespace velquist {

// The object that lists the senders' names.
inline constexpr std::string_view kSenderNamesObject = "SpoutSenderNames";

// Every object name gets this prefix (empty in the product). Tests give each process its own,
// so parallel runs and a developer's desktop never meet.
void set_shared_name_prefix(std::string prefix);
std::string shared_name_prefix();

// Whether `name` may name a shared object: 1 to 255 printable ASCII bytes, no "/", and not
// "." or ".." (glibc's shm_open resolves those to /dev/shm and /dev).
bool is_valid_shared_name(std::string_view name);

// The shm_open path of the object called `name`: "/" + prefix + name.
std::string shared_object_path(std::string_view name);

// The name of the pixel buffer published under `share_handle` ("spout-tex-" and 8 hex digits).
std::string texture_object_name(std::uint32_t share_handle);

// An object opened read-only after its checks: a regular file owned by this user.
class SharedObject {
 public:
  static Result<SharedObject> open(std::string_view name);

  SharedObject(SharedObject&& other) noexcept;
  SharedObject& operator=(SharedObject&& other) noexcept;
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
  ~SharedObject();

  // The object's current size (the writer may change it at any time).
  Result<std::uint64_t> size() const;
  // Reads exactly `out.size()` bytes at `offset`; a short read is an error.
  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  explicit SharedObject(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The first `size` bytes of the object `name`, or nothing when the name is not acceptable,
// the object cannot be opened, fails its checks or is smaller than `size`.
std::optional<std::vector<std::uint8_t>> read_shared_memory(std::string_view name,
                                                            std::size_t size);

}  // namespace velquist
