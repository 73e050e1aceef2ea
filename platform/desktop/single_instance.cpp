#include "platform/desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/product.h"
#include "platform/desktop/app_dirs.h"

namespace velquist {
namespace fs = std::filesystem;

namespace detail {
// The senders whose starts were read and who wait for the instance's answer.
struct HandOverDesk {
  std::mutex mutex;
  bool stopped = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, int> waiting;  // by receipt id: the connection
};
}  // namespace detail

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// The one byte that tells a sender its start was taken; a connection closed without it was
// refused.
constexpr char kTaken = 1;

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

// Connections read at once; when more arrive, the oldest is dropped to make room, so a crowd
// of silent peers cannot keep a real second start from being read.
constexpr std::size_t kMaxConnections = 32;

// One accepted connection of this user, read as its bytes arrive.
struct Incoming {
  int fd;
  Deadline deadline;
  std::string bytes;  // the length prefix, then the message

  // The message's size once the prefix is in.
  std::optional<std::size_t> size() const {
    if (bytes.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) |
           std::size_t{p[3]};
  }
};

enum class ReadState { More, Done, Failed };

// Reads what the non-blocking connection holds now.
ReadState read_available(Incoming& in) {
  for (;;) {
    const std::size_t want = in.size() ? 4 + *in.size() : 4;
    if (in.size() && *in.size() > kSecondStartLimit) return ReadState::Failed;
    if (in.bytes.size() == want) return in.size() ? ReadState::Done : ReadState::More;
    const std::size_t before = in.bytes.size();
    in.bytes.resize(want);
    const ssize_t got = ::read(in.fd, in.bytes.data() + before, want - before);
    in.bytes.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return ReadState::More;
    if (got <= 0) return ReadState::Failed;
  }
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
  const auto refused = [&dir] {
    return fail("the folder " + dir.string() + " is not a private folder of this user");
  };
  // Opened without following, then judged and changed through that one handle: a link or a
  // folder swapped in after the check is never what gets its rights changed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return refused();
    return fail(errno_text("open"));
  }
  struct stat info {};
  Result<void> result;
  if (::fstat(fd, &info) != 0) {
    result = fail(errno_text("fstat"));
  } else if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    result = refused();
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    // A folder of this user's own that another tool left open to others is theirs to close.
    result = fail(errno_text("chmod"));
  }
  ::close(fd);
  return result;
}

Result<fs::path> instance_dir() {
  fs::path dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    dir = fs::path(runtime) / kProductIdentifier;
  } else {
    auto state = state_app_dir();
    if (!state) return fail(state.error().context("cannot prepare the single-instance folder"));
    dir = *state;
    // The user's own folders above it; mode 0700 for any made here, as the standard asks.
    fs::path parent;
    for (const fs::path& part : dir.parent_path()) {
      parent /= part;
      if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(Error::message(errno_text("mkdir")).context(
            "cannot prepare the single-instance folder " + dir.string()));
      }
    }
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
  // A folder that was open to others before it was made private may hold their lock file:
  // whoever holds it would be handed this start's arguments.
  struct stat lock_info {};
  if (::fstat(lock_fd, &lock_info) != 0 || !S_ISREG(lock_info.st_mode) ||
      lock_info.st_uid != ::geteuid()) {
    ::close(lock_fd);
    return fail("the instance lock is not a file of this user");
  }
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
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      desk_(std::make_shared<detail::HandOverDesk>()) {}

InstancePrimary::~InstancePrimary() {
  stop_taking();
  ::close(wake_read_);
  ::close(wake_write_);
  ::close(lock_fd_);
}

bool HandOverReceipt::take() const {
  std::lock_guard lock(desk_->mutex);
  const auto found = desk_->waiting.find(id_);
  if (desk_->stopped || found == desk_->waiting.end()) return false;
  const int fd = found->second;
  desk_->waiting.erase(found);
  const bool told = ::send(fd, &kTaken, 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return told;
}

void InstancePrimary::stop_taking() {
  {
    std::lock_guard lock(desk_->mutex);
    if (desk_->stopped) return;
    desk_->stopped = true;
    for (const auto& [id, fd] : desk_->waiting) ::close(fd);
    desk_->waiting.clear();
  }
  if (listener_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_write_, &stop, 1);
    listener_.join();
  }
  // Connections still waiting to be accepted are refused as the socket closes.
  sockaddr_un address{};
  socklen_t size = sizeof address;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    ::unlink(address.sun_path);
  }
  ::close(listen_fd_);
}

void InstancePrimary::listen(std::function<void(SecondStart, HandOverReceipt)> on_start,
                             PeerUidReader peer_uid, std::chrono::milliseconds read_limit) {
  listener_ = std::thread([this, on_start = std::move(on_start), peer_uid = std::move(peer_uid),
                           read_limit] { serve(on_start, peer_uid, read_limit); });
}

void InstancePrimary::serve(const std::function<void(SecondStart, HandOverReceipt)>& on_start,
                            const PeerUidReader& peer_uid, std::chrono::milliseconds read_limit) {
  std::vector<Incoming> open;
  const auto close_all = [&open] {
    for (const Incoming& in : open) ::close(in.fd);
  };
  for (;;) {
    std::vector<pollfd> waits{pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_read_, POLLIN, 0}};
    int timeout = -1;
    const Deadline now = std::chrono::steady_clock::now();
    for (const Incoming& in : open) {
      waits.push_back(pollfd{in.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(in.deadline - now).count();
      const int wait = static_cast<int>(std::max<long long>(left, 0));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (::poll(waits.data(), waits.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      close_all();
      return;
    }
    if (waits[1].revents != 0) {
      close_all();
      return;
    }

    // Each connection is read as far as it has sent; a finished one waits for its answer, and
    // a failed one, or one past its time, is closed without holding up the others.
    std::vector<Incoming> still_open;
    std::vector<std::pair<SecondStart, HandOverReceipt>> received;
    const Deadline checked = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < open.size(); ++i) {
      Incoming& in = open[i];
      ReadState state = ReadState::More;
      if (waits[i + 2].revents != 0) state = read_available(in);
      if (state == ReadState::Done) {
        if (auto start = decode_second_start(std::string_view(in.bytes).substr(4))) {
          std::lock_guard lock(desk_->mutex);
          if (!desk_->stopped) {
            const std::uint64_t id = desk_->next_id++;
            desk_->waiting.emplace(id, in.fd);
            received.emplace_back(std::move(*start), HandOverReceipt(desk_, id));
            continue;
          }
        }
      }
      if (state == ReadState::More && checked < in.deadline) {
        still_open.push_back(std::move(in));
      } else {
        ::close(in.fd);
      }
    }
    open = std::move(still_open);

    if (waits[0].revents != 0) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        const std::optional<uid_t> uid = peer_uid(fd);
        if (uid && *uid == ::geteuid()) {
          if (open.size() == kMaxConnections) {
            ::close(open.front().fd);
            open.erase(open.begin());
          }
          open.push_back(Incoming{fd, std::chrono::steady_clock::now() + read_limit, {}});
        } else {
          ::close(fd);
        }
      }
    }
    for (auto& [start, receipt] : received) on_start(std::move(start), std::move(receipt));
  }
}

namespace {

// How long the socket may stay out of reach while another process holds the lock: an instance
// binds it right after its election and removes it only on its way out, so more than a moment
// means something else sits at its path.
constexpr std::chrono::seconds kReachLimit{5};

// Unreachable: no socket listens at the path (the error in errno). Refused: the instance
// closed the connection without taking the start, as it does once it is ending.
enum class Offer { taken, refused, unreachable };

// Hands `message` to whoever listens at `address` and waits until `deadline` for the answer.
Result<Offer> offer_start(const sockaddr_un& address, const std::string& message,
                          Deadline deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("socket"));
  const auto finish = [fd](Result<Offer> result) {
    ::close(fd);
    return result;
  };
  // A connection or a send that the instance does not accept gives up at the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  const long long micros = std::max<long long>(left.count(), 1000);
  const timeval limit{.tv_sec = static_cast<time_t>(micros / 1000000),
                      .tv_usec = static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) {
      const int error = errno;
      auto result = finish(Offer::unreachable);
      errno = error;
      return result;
    }
    return finish(fail(errno_text("connect")));
  }
  if (!write_all(fd, message)) {
    if (errno == EPIPE || errno == ECONNRESET) return finish(Offer::refused);
    if (errno == EAGAIN) return finish(fail("the running instance did not read the start in time"));
    return finish(fail(errno_text("send")));
  }
  for (;;) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd answer{fd, POLLIN, 0};
    const int ready = ::poll(&answer, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return finish(fail(errno_text("poll")));
    if (ready == 0) return finish(fail("the running instance did not answer in time"));
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got == 1 && byte == kTaken) return finish(Offer::taken);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return finish(Offer::refused);
    return finish(
        fail(got < 0 ? errno_text("read") : "the running instance gave an unknown answer"));
  }
}

}  // namespace

Result<std::unique_ptr<InstancePrimary>> become_primary_or_hand_over(
    const fs::path& dir, const SecondStart& start, std::chrono::milliseconds patience) {
  const std::string body = encode_second_start(start);
  if (body.size() > kSecondStartLimit) return fail("the arguments are too long to hand over");
  auto address = socket_address(dir);
  if (!address) return fail(address.error());
  std::string message(4, '\0');
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>((body.size() >> (24 - 8 * i)) & 0xff);
  message += body;

  const Deadline deadline = std::chrono::steady_clock::now() + patience;
  std::optional<Deadline> reach_by;
  for (;;) {
    auto primary = become_primary(dir);
    if (!primary || *primary) return primary;
    auto offered = offer_start(*address, message, deadline);
    const int error = errno;
    if (!offered) {
      return fail(offered.error().context("cannot hand the start to the running instance"));
    }
    const Deadline now = std::chrono::steady_clock::now();
    if (*offered == Offer::taken) return std::unique_ptr<InstancePrimary>();
    if (*offered == Offer::unreachable) {
      if (!reach_by) reach_by = now + kReachLimit;
      if (now >= std::min(*reach_by, deadline)) {
        errno = error;
        return fail(errno_text("cannot reach the running instance"));
      }
    } else {
      reach_by.reset();
      if (now >= deadline) {
        return fail("cannot hand the start to the running instance: it neither took it nor ended");
      }
    }
    // The instance is starting, or ending and about to free the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velquist
