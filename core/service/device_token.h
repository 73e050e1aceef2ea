#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace velquist {

// Far above any token the service issues.
inline constexpr std::size_t kMaxDeviceTokenBytes = 4096;

// The device token goes into the Authorization header of every request, so only a text that
// is safe there is kept: 1 to kMaxDeviceTokenBytes visible ASCII characters (no blank, no
// control character). A refused token's error never quotes it.
Result<void> check_device_token(std::string_view token);

}  // namespace velquist
