#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace velquist {

// What a second start hands to the running instance.
struct SecondStart {
  std::vector<std::string> argv;
  std::string cwd;
  // The desktop's activation token (DESKTOP_STARTUP_ID or XDG_ACTIVATION_TOKEN), so the
  // running instance may raise its window under focus-stealing prevention.
  std::string activation_token;
  bool operator==(const SecondStart&) const = default;
};

// The hand-over message: {"argv":[...],"cwd":"...","activation_token":"..."}.
std::string encode_second_start(const SecondStart& start);
// Nothing for text that is not exactly that shape.
std::optional<SecondStart> decode_second_start(std::string_view text);

// The largest hand-over message accepted, length prefix excluded.
inline constexpr std::size_t kSecondStartLimit = 64 * 1024;

// The per-user folder of the instance lock and socket: $XDG_RUNTIME_DIR/<identifier>, else
// <identifier> under the user's state folder ($XDG_STATE_HOME, default ~/.local/state), never
// a shared folder such as /tmp where another user could take the name first. Created with mode
// 0700 (missing parents too); an existing one must be a real folder of this user (not a link),
// and is given mode 0700 when it had other rights, so no other user can reach or replace the
// socket.
Result<std::filesystem::path> instance_dir();
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The uid of the process at the other end of a connected Unix socket, if it can be told.
using PeerUidReader = std::function<std::optional<uid_t>(int fd)>;
std::optional<uid_t> socket_peer_uid(int fd);

namespace detail {
struct HandOverDesk;
}

// One second start the running instance has read, its sender waiting to hear whether the
// instance takes it. Copies answer for the same start.
class HandOverReceipt {
 public:
  // Tells the sender that this instance handles its start; false once the instance stopped
  // taking hand-overs (the sender then elects itself or reaches the next instance) or when
  // this start was answered already. Called where the start is handled, so a start taken is
  // never one that a quit queued before it leaves unhandled.
  bool take() const;

 private:
  friend class InstancePrimary;
  HandOverReceipt(std::shared_ptr<detail::HandOverDesk> desk, std::uint64_t id)
      : desk_(std::move(desk)), id_(id) {}
  std::shared_ptr<detail::HandOverDesk> desk_;
  std::uint64_t id_;
};

// The running instance's side: holds the election lock and the listening socket until it
// stops taking hand-overs (or ends).
class InstancePrimary {
 public:
  ~InstancePrimary();
  InstancePrimary(const InstancePrimary&) = delete;
  InstancePrimary& operator=(const InstancePrimary&) = delete;

  // Accepts second starts on a thread of its own and passes each well-formed message from a
  // process of this user to `on_start` (on that thread), with the receipt that answers its
  // sender. Connections are read side by side, so a silent one holds no other back.
  // Connections from another uid, over the size limit or not complete within `read_limit` are
  // dropped unread; so is the oldest one when too many are open at once.
  void listen(std::function<void(SecondStart, HandOverReceipt)> on_start,
              PeerUidReader peer_uid = socket_peer_uid,
              std::chrono::milliseconds read_limit = std::chrono::seconds(2));

  // Called first when the instance is about to end: no start is read or taken from here on,
  // and every sender not yet answered is refused, so it tries again instead of handing its
  // start to an instance that is going away. The socket goes before the lock, so a new start
  // meets either a live instance or a free lock. Idempotent.
  void stop_taking();

 private:
  friend Result<std::unique_ptr<InstancePrimary>> become_primary(const std::filesystem::path&);
  InstancePrimary(int lock_fd, int listen_fd, int wake_read, int wake_write);
  void serve(const std::function<void(SecondStart, HandOverReceipt)>& on_start,
             const PeerUidReader& peer_uid, std::chrono::milliseconds read_limit);

  int lock_fd_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::shared_ptr<detail::HandOverDesk> desk_;
  std::thread listener_;
};

// Elects this process as the running instance through an exclusive lock on "instance.lock"
// in `dir`; the winner replaces any stale "instance.sock" and listens on it. Nothing (no
// error) when another instance holds the lock; an error when the lock file is not a regular
// file of this user.
Result<std::unique_ptr<InstancePrimary>> become_primary(const std::filesystem::path& dir);

// The election, and the hand-over of `start` when another instance runs: this process's
// primary when it won, nothing once the running instance took `start`. A refusal (that
// instance is ending) is tried again, the election included, until `patience` runs out, and so
// is a socket not there or not listening (the instance is just starting or ending) for up to
// 5 seconds; the sender waits for the instance's answer as long as `patience`. An error when
// the start could not be handed over.
Result<std::unique_ptr<InstancePrimary>> become_primary_or_hand_over(
    const std::filesystem::path& dir, const SecondStart& start,
    std::chrono::milliseconds patience = std::chrono::seconds(60));

}  // namespace velquist
