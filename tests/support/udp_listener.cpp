/*
 * Opens a UDP socket on the loopback address, lets the kernel choose its port and reads that port
 * back. A test can then wait for single datagrams and gets each one's bytes with the sender's
 * address and port.
 */
#include "tests/support/udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velquist::test {

// sin_port stays 0 from the zero-initialization, so bind asks the kernel for any free port, and
// getsockname then reports which one it chose.
UdpListener::UdpListener() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // On any failure port_ stays 0, the value port() documents for an unbound socket.
    return;
  }
  port_ = ntohs(address.sin_port);
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<UdpListener::Datagram> UdpListener::receive(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  // poll answers 1 only when the socket is readable. A timeout (0), an error (-1) or a socket that
  // never opened all give nothing.
  if (fd_ < 0 || ::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
  std::string buffer(65536, '\0');
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // MSG_DONTWAIT keeps recvfrom from blocking if the data poll saw is no longer there.
  const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return Datagram{std::move(buffer), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
}

}  // namespace velquist::test
