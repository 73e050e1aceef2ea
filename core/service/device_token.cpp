/*
 * Checks a device token before it is stored or sent; the empty, the overlong and any with a byte
 * outside 0x21–0x7E get a reason that never quotes the token.
 */
#include "core/service/device_token.h"

#include <algorithm>
#include <string>

namespace velquist {

Result<void> check_device_token(std::string_view token) {
  static constexpr std::string_view kRefused = "the service's token cannot be used: ";
  if (token.empty()) return fail(std::string(kRefused) + "it is empty");
  if (token.size() > kMaxDeviceTokenBytes) {
    return fail(std::string(kRefused) + "it is longer than " +
                std::to_string(kMaxDeviceTokenBytes) + " bytes");
  }
  // Where plain char is signed, bytes 0x80 and above read as negative and fail the first test.
  const bool visible = std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7F; });
  if (!visible) {
    return fail(std::string(kRefused) + "it holds a character other than visible ASCII");
  }
  return {};
}

}  // namespace velquist
