#include "platform/desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/product.h"

namespace velquist {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const fs::path& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / kSocketName).string();
  if (path.size() >= sizeof(address.sun_path)) return fail("the instance socket path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

using Deadline = std::chrono::steady_clock::time_point;

// Reads exactly `size` bytes from the non-blocking `fd` before `deadline`.
bool read_exactly(int fd, char* out, std::size_t size, Deadline deadline) {
  std::size_t done = 0;
  while (done < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, out + done, size - done);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

std::optional<SecondStart> receive_start(int fd, std::chrono::milliseconds read_limit) {
  const Deadline deadline = std::chrono::steady_clock::now() + read_limit;
  std::array<unsigned char, 4> prefix{};
  if (!read_exactly(fd, reinterpret_cast<char*>(prefix.data()), prefix.size(), deadline)) {
    return std::nullopt;
  }
  const std::size_t size = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                           (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
  if (size > kSecondStartLimit) return std::nullopt;
  std::string body(size, '\0');
  if (!read_exactly(fd, body.data(), size, deadline)) return std::nullopt;
  return decode_second_start(body);
}

}  // namespace

std::string encode_second_start(const SecondStart& start) {
  nlohmann::ordered_json message = {{"argv", start.argv},
                                    {"cwd", start.cwd},
                                    {"activation_token", start.activation_token}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SecondStart> decode_second_start(std::string_view text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto argv = message.find("argv");
  const auto cwd = message.find("cwd");
  const auto token = message.find("activation_token");
  if (argv == message.end() || !argv->is_array() || cwd == message.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  SecondStart start;
  for (const nlohmann::json& item : *argv) {
    if (!item.is_string()) return std::nullopt;
    start.argv.push_back(item.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  if (token != message.end()) {
    if (!token->is_string()) return std::nullopt;
    start.activation_token = token->get<std::string>();
  }
  return start;
}

Result<void> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("mkdir"));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail(errno_text("lstat"));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0700) {
    return fail("the folder " + dir.string() + " is not a private folder of this user");
  }
  return {};
}

Result<fs::path> instance_dir() {
  fs::path dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    dir = fs::path(runtime) / kProductIdentifier;
  } else {
    dir = fs::path("/tmp") / (std::string(kProductIdentifier) + "-" + std::to_string(::geteuid()));
  }
  if (auto made = ensure_private_dir(dir); !made) {
    return fail(made.error().context("cannot prepare the single-instance folder"));
  }
  return dir;
}

std::optional<uid_t> socket_peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

Result<std::unique_ptr<InstancePrimary>> become_primary(const fs::path& dir) {
  const int lock_fd =
      ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(errno_text("cannot open the instance lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return std::unique_ptr<InstancePrimary>();
    errno = error;
    return fail(errno_text("cannot lock the instance lock"));
  }
  auto address = socket_address(dir);
  if (!address) {
    ::close(lock_fd);
    return fail(address.error());
  }
  // Holding the lock makes any socket file left here a crashed predecessor's.
  ::unlink(address->sun_path);
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::array<int, 2> wake{-1, -1};
  if (listen_fd < 0 ||
      ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listen_fd, 8) != 0 || ::pipe2(wake.data(), O_CLOEXEC) != 0) {
    auto error = fail(errno_text("cannot listen on the instance socket"));
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return error;
  }
  return std::unique_ptr<InstancePrimary>(new InstancePrimary(lock_fd, listen_fd, wake[0], wake[1]));
}

InstancePrimary::InstancePrimary(int lock_fd, int listen_fd, int wake_read, int wake_write)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), wake_read_(wake_read), wake_write_(wake_write) {}

InstancePrimary::~InstancePrimary() {
  if (listener_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_write_, &stop, 1);
    listener_.join();
  }
  sockaddr_un address{};
  socklen_t size = sizeof address;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    ::unlink(address.sun_path);
  }
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  ::close(lock_fd_);
}

void InstancePrimary::listen(std::function<void(SecondStart)> on_start, PeerUidReader peer_uid,
                             std::chrono::milliseconds read_limit) {
  listener_ = std::thread([this, on_start = std::move(on_start), peer_uid = std::move(peer_uid),
                           read_limit] { serve(on_start, peer_uid, read_limit); });
}

void InstancePrimary::serve(const std::function<void(SecondStart)>& on_start,
                            const PeerUidReader& peer_uid, std::chrono::milliseconds read_limit) {
  for (;;) {
    std::array<pollfd, 2> waits{pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_read_, POLLIN, 0}};
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    const std::optional<uid_t> uid = peer_uid(fd);
    std::optional<SecondStart> start;
    if (uid && *uid == ::geteuid()) start = receive_start(fd, read_limit);
    ::close(fd);
    if (start) on_start(std::move(*start));
  }
}

Result<void> hand_over(const fs::path& dir, const SecondStart& start,
                       std::chrono::milliseconds wait) {
  const std::string body = encode_second_start(start);
  if (body.size() > kSecondStartLimit) return fail("the arguments are too long to hand over");
  auto address = socket_address(dir);
  if (!address) return fail(address.error());
  std::string message(4, '\0');
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>((body.size() >> (24 - 8 * i)) & 0xff);
  message += body;

  const Deadline deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      const bool sent = write_all(fd, message);
      ::close(fd);
      if (!sent) return fail(errno_text("cannot hand over to the running instance"));
      return {};
    }
    const int error = errno;
    ::close(fd);
    if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || std::chrono::steady_clock::now() >= deadline) {
      errno = error;
      return fail(errno_text("cannot reach the running instance"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velquist
