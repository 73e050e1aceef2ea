#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Writers of the shared-frame objects for tests: what a sender process does, in small steps.
// Names get the current shared name prefix, like the reader's.
namespace velquist::test {

// Gives this process a shared name prefix of its own while it lives, so that tests running in
// parallel and a real desktop never see each other's objects; removes whatever is left under
// that prefix in /dev/shm when it ends.
class PrivateSharedPrefix {
 public:
  PrivateSharedPrefix();
  ~PrivateSharedPrefix();
  PrivateSharedPrefix(const PrivateSharedPrefix&) = delete;
  PrivateSharedPrefix& operator=(const PrivateSharedPrefix&) = delete;

  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

// Creates or replaces the object `name` with exactly `bytes`, mode 0600. False on failure.
bool write_shared_object(std::string_view name, std::span<const std::uint8_t> bytes);
void remove_shared_object(std::string_view name);

// The 16-byte little-endian info record of a sender.
std::vector<std::uint8_t> sender_info_bytes(std::uint32_t share_handle, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t format);

// Adds `name` to, or removes it from, the sender list: ten NUL-padded 256-byte slots, changed
// under an exclusive flock like every sender does.
bool register_sender_name(std::string_view name);
void unregister_sender_name(std::string_view name);

}  // namespace velquist::test
