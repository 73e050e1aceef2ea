#include "core/path_text.h"

namespace velquist {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 with `bad` set to the length of
// its longest ill-formed start (replaced by one U+FFFD).
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) : 0;
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
      bad = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0, bad = 0; pos < text.size();) {
    const std::size_t length = sequence_at(text, pos, bad);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string path_display_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0, bad = 0; pos < text.size();) {
    const std::size_t length = sequence_at(text, pos, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(text, pos, length);
      pos += length;
    }
  }
  return out;
}

}  // namespace velquist
