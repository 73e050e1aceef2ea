/*
 * Percent-encodes single code points against the URL Standard's sets and converts between UTF-8
 * bytes, code points and percent-escaped text, for the URL parser and the form reader.
 */
#include "core/url/url_encoding.h"

#include "base/utf8.h"

namespace velquist {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Everything outside printable ASCII is in every set. The sets nest through fallthrough: Userinfo
// adds its characters and falls into Path, which adds its own and falls into Query; SpecialQuery
// repeats Query's list and adds '\''.
bool in_percent_encode_set(char32_t c, PercentEncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
          c == '|') {
        return true;
      }
      [[fallthrough]];
    case PercentEncodeSet::Path:
      if (c == '?' || c == '`' || c == '{' || c == '}') return true;
      [[fallthrough]];
    case PercentEncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
  }
  return true;
}

}  // namespace

void append_percent_encoded(std::string& out, char32_t c, PercentEncodeSet set) {
  if (!in_percent_encode_set(c, set)) {
    // A code point outside the set is printable ASCII, so a single byte holds it.
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  // Each UTF-8 byte is escaped on its own, so U+00E9 becomes "%C3%A9".
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  return decode_valid_utf8(to_utf8_lossy(bytes));
}

std::optional<std::u32string> decode_utf8_strict(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return decode_valid_utf8(bytes);
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both hex digits must lie inside the text: "%4" and "%zz" stay as they are, while "%41"
    // becomes "A".
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace velquist
