#pragma once

#include <sys/types.h>

#include <chrono>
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

// The running instance's side: holds the election lock and the listening socket for the life
// of the process.
class InstancePrimary {
 public:
  ~InstancePrimary();
  InstancePrimary(const InstancePrimary&) = delete;
  InstancePrimary& operator=(const InstancePrimary&) = delete;

  // Accepts second starts on a thread of its own and passes each well-formed message from a
  // process of this user to `on_start` (on that thread). Connections are read side by side,
  // so a silent one holds no other back. Connections from another uid, over the size limit or
  // not complete within `read_limit` are dropped unread; so is the oldest one when too many
  // are open at once.
  void listen(std::function<void(SecondStart)> on_start,
              PeerUidReader peer_uid = socket_peer_uid,
              std::chrono::milliseconds read_limit = std::chrono::seconds(2));

 private:
  friend Result<std::unique_ptr<InstancePrimary>> become_primary(const std::filesystem::path&);
  InstancePrimary(int lock_fd, int listen_fd, int wake_read, int wake_write);
  void serve(const std::function<void(SecondStart)>& on_start, const PeerUidReader& peer_uid,
             std::chrono::milliseconds read_limit);

  int lock_fd_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::thread listener_;
};

// Elects this process as the running instance through an exclusive lock on "instance.lock"
// in `dir`; the winner replaces any stale "instance.sock" and listens on it. Nothing (no
// error) when another instance holds the lock; an error when the lock file is not a regular
// file of this user.
Result<std::unique_ptr<InstancePrimary>> become_primary(const std::filesystem::path& dir);

// Sends `start` to the running instance in `dir`, retrying the connection for up to `wait`
// while that instance is still starting.
Result<void> hand_over(const std::filesystem::path& dir, const SecondStart& start,
                       std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace velquist
