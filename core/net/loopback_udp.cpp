/*
 * Sends a single UDP datagram over the loopback interface. A local Socket closes the descriptor on
 * every return path, loopback builds the address, and socket_error turns errno into the failure
 * text.
 */
#include "core/net/loopback_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velquist {
namespace {

// Owns one descriptor and closes it on destruction. Copying is deleted so the descriptor is never
// closed twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    // A negative descriptor means socket() failed, and there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads errno at once, so it must be called directly after the failing system call.
std::unexpected<Error> socket_error() { return fail(std::generic_category().message(errno)); }

}  // namespace

Result<void> send_loopback_datagram(std::uint16_t port, std::span<const std::uint8_t> bytes) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
  const Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return socket_error();
  const sockaddr_in local = loopback(0);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return socket_error();
  }
  const sockaddr_in peer = loopback(port);
  // sendto reports only local failures. Whether anyone receives the datagram is never known here.
  if (::sendto(socket.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
               sizeof peer) < 0) {
    return socket_error();
  }
  return {};
}

}  // namespace velquist
