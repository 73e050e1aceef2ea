#pragma once

#include <cstdint>
#include <span>

namespace velquist {

// Fills `out` from the kernel's cryptographically secure generator; false when it could not
// be filled whole (the contents are then unspecified and must not be used).
bool fill_secure_random(std::span<std::uint8_t> out);

}  // namespace velquist
