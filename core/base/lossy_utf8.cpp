#include "core/base/lossy_utf8.h"

namespace velquist {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte opens, or 0 when it can open none.
int sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's range depends on the lead (no overlongs, surrogates or values past U+10FFFF).
bool valid_second(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return b >= 0x80 && b <= 0xBF;
  }
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    const int length = sequence_length(lead);
    // How many bytes of the sequence are well formed; a shortfall ends a maximal subpart.
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < static_cast<std::size_t>(length) && i + good < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + good]);
      const bool ok = good == 1 ? valid_second(lead, b) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (length != 0 && good == static_cast<std::size_t>(length)) {
      out += bytes.substr(i, good);
      i += good;
    } else {
      out += kReplacement;
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

}  // namespace velquist
