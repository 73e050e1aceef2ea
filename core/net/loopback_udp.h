#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace velquist {

// Sends `bytes` as one UDP datagram from 127.0.0.1 (any free port) to 127.0.0.1:`port`.
// Nothing is received; a datagram nobody listens for is not an error. The error is the
// socket's, as the system words it.
Result<void> send_loopback_datagram(std::uint16_t port, std::span<const std::uint8_t> bytes);

}  // namespace velquist
