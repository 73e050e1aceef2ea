#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velquist::test {

// A UDP socket bound to 127.0.0.1 on a free port, standing in for a local peer (VRChat's OSC
// port, the XSOverlay overlay).
class UdpListener {
 public:
  struct Datagram {
    std::string bytes;
    std::uint32_t from_address = 0;  // host byte order
    std::uint16_t from_port = 0;
  };

  UdpListener();
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // 0 when the socket could not be bound.
  std::uint16_t port() const { return port_; }
  // The next datagram, waiting at most `wait` (zero: only one already queued).
  std::optional<Datagram> receive(std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velquist::test
