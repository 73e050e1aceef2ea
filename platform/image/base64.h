#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velquist {

// Standard Base64 (RFC 4648 alphabet), padded with "=", no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace velquist
