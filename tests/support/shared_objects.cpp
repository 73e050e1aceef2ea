/*
 * Writes POSIX shared-memory objects the way a sender process would, for tests: each name goes
 * through shared_object_path, is opened with shm_open at mode 0600, and is written with pwrite
 * until every byte is out. Changes to the sender list all go through change_sender_list, which
 * takes an exclusive flock on the list, reads its 2560 bytes or creates them zeroed, lets a lambda
 * edit the slots, writes the whole array back and unlinks the list once every byte is zero.
 * PrivateSharedPrefix sets the global name prefix when it is built, and when it is destroyed it
 * removes matching /dev/shm entries and resets the prefix to empty.
 */
#include "tests/support/shared_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/shared_frames/shared_memory.h"

namespace velquist::test {
namespace {

// A sender name must fit inside one slot; register_sender_name rejects names of 256 bytes or more.
constexpr std::size_t kSlotSize = 256;
// Ten slots of 256 bytes make a list of 2560 bytes.
constexpr std::size_t kSlots = 10;

// pwrite may write fewer bytes than asked, so the loop resumes from the first unwritten byte at
// the matching offset.
bool write_all(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    // A zero-byte write counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Opens the sender list with an exclusive lock and calls `change` with its slots. A list left
// without names is removed, so tests leave nothing behind in /dev/shm.
template <class Change>
bool change_sender_list(Change change) {
  const std::string path = shared_object_path(kSenderNamesObject);
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return false;
  // The lock is held until close() at the end, so read, change and write-back form one step for
  // every process that takes the same lock.
  bool ok = ::flock(fd, LOCK_EX) == 0;
  std::array<std::uint8_t, kSlotSize * kSlots> slots{};
  struct stat st {};
  // A new or short object is grown to 2560 zero bytes and starts from empty slots; only one of
  // full size is read back.
  if (ok && ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(slots.size())) {
    // A short read counts as failure, so change is never given half-read slots.
    ok = ::pread(fd, slots.data(), slots.size(), 0) == static_cast<ssize_t>(slots.size());
  } else if (ok) {
    ok = ::ftruncate(fd, static_cast<off_t>(slots.size())) == 0;
  }
  if (ok) {
    change(slots);
    ok = write_all(fd, slots, 0);
    const bool empty = std::all_of(slots.begin(), slots.end(), [](auto b) { return b == 0; });
    // The object is unlinked while the lock is still held, so no other locker sees an empty list
    // between the write and the unlink.
    if (ok && empty) ::shm_unlink(path.c_str());
  }
  ::close(fd);  // also releases the lock
  return ok;
}

}  // namespace

PrivateSharedPrefix::PrivateSharedPrefix() {
  std::random_device random;
  // With pid 4242 and a draw of 123456 this gives "velquist-test-4242-123456-"; the pid keeps
  // concurrent test processes apart.
  prefix_ = "velquist-test-" + std::to_string(::getpid()) + "-" +
            std::to_string(random() % 1000000) + "-";
  set_shared_name_prefix(prefix_);
}

PrivateSharedPrefix::~PrivateSharedPrefix() {
  std::error_code ec;
  // Errors go into ec instead of throwing, so a missing /dev/shm just means nothing is removed.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    if (entry.path().filename().string().starts_with(prefix_)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
  set_shared_name_prefix("");
}

bool write_shared_object(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string path = shared_object_path(name);
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return false;
  // Truncating to zero first discards the old contents; growing again gives zero-filled bytes that
  // the write then covers.
  const bool ok = ::ftruncate(fd, 0) == 0 &&
                  ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && write_all(fd, bytes, 0);
  ::close(fd);
  return ok;
}

void remove_shared_object(std::string_view name) { ::shm_unlink(shared_object_path(name).c_str()); }

// Four values (handle, width, height, format), each low byte first, for 16 bytes; a width of 1920
// (0x780) becomes 80 07 00 00.
std::vector<std::uint8_t> sender_info_bytes(std::uint32_t share_handle, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t format) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t value : {share_handle, width, height, format}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

bool register_sender_name(std::string_view name) {
  if (name.empty() || name.size() >= kSlotSize) return false;
  bool placed = false;
  const bool written = change_sender_list([&](auto& slots) {
    std::uint8_t* free_slot = nullptr;
    for (std::size_t i = 0; i < kSlots; ++i) {
      std::uint8_t* slot = slots.data() + i * kSlotSize;
      const char* text = reinterpret_cast<const char*>(slot);
      // strnlen stops at the slot's end, so a slot with no NUL is compared as all 256 bytes. A
      // name already listed counts as placed and is not stored a second time.
      if (std::string_view(text, ::strnlen(text, kSlotSize)) == name) {
        placed = true;
        return;
      }
      // The first free slot is kept, but the scan goes on so that a duplicate in a later slot is
      // still found.
      if (slot[0] == 0 && free_slot == nullptr) free_slot = slot;
    }
    // With all ten slots taken, placed stays false; the unchanged list is still written back, and
    // the caller gets false.
    if (free_slot == nullptr) return;
    std::memcpy(free_slot, name.data(), name.size());
    placed = true;
  });
  return written && placed;
}

void unregister_sender_name(std::string_view name) {
  // Clears every slot that holds the name. If that empties the list, the list is unlinked; a name
  // that is not listed leaves the list as it was.
  change_sender_list([&](auto& slots) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      std::uint8_t* slot = slots.data() + i * kSlotSize;
      const char* text = reinterpret_cast<const char*>(slot);
      if (std::string_view(text, ::strnlen(text, kSlotSize)) == name) {
        std::memset(slot, 0, kSlotSize);
      }
    }
  });
}

}  // namespace velquist::test
