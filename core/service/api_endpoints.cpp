/*
 * Builds the link-preview path: the link code is appended, with each byte other than letters,
 * digits and "-_.~" written as "%" plus two uppercase hex digits.
 */
#include "core/service/api_endpoints.h"

namespace velquist {

std::string device_link_path(std::string_view code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path(api::kDeviceLink.path);
  for (char c : code) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.' || b == '~';
    if (unreserved) {
      path += c;
    } else {
      // A "/" (0x2F) becomes "%2F", so the code stays one path segment.
      path += '%';
      path += kHex[b >> 4];
      path += kHex[b & 0xF];
    }
  }
  return path;
}

}  // namespace velquist
