#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace velquist {

// One OSC 1.0 argument.
struct OscArg {
  struct Int {
    std::int32_t value;
  };
  struct Bool {
    bool value;
  };
  struct Float {
    float value;
  };

  OscArg(Int v) : value(v) {}
  OscArg(Bool v) : value(v) {}
  OscArg(Float v) : value(v) {}

  std::variant<Int, Bool, Float> value;
};

// The datagram of one OSC message: the address and the type tags, each NUL-padded to a
// multiple of four with at least one NUL, then the big-endian payloads.
std::vector<std::uint8_t> encode_osc_message(std::string_view address,
                                             std::span<const OscArg> args);

// Sends one message as one UDP datagram from 127.0.0.1 to 127.0.0.1:`port` and logs it.
// Nothing is received; a datagram nobody listens for is not an error.
Result<void> send_osc(std::uint16_t port, std::string_view address,
                      const std::vector<OscArg>& args);

}  // namespace velquist
