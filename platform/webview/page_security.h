#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// The standard Base64 of the SHA-256 digest of `bytes` (44 characters).
std::string sha256_base64(std::string_view bytes);

// 16 bytes of the system's random generator in standard Base64.
Result<std::string> random_nonce();

}  // namespace velquist
