/*
 * Converts between code points and bytes for URL parsing: UTF-8 encoding and decoding,
 * percent-encoding against one of several sets, and percent-decoding. decode_utf8 tracks the range
 * the next continuation byte must fall in. Its two public wrappers differ only in the error
 * handler: the lossy one writes U+FFFD and goes on, the strict one stops at the first error.
 */
#include "core/url_encoding.h"

namespace velquist {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs the Encoding Standard's UTF-8 decoder; `on_error` decides whether to go on.
template <class OnError>
bool decode_utf8(std::string_view bytes, std::u32string& out, OnError on_error) {
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // The range for the next continuation byte. It is narrowed only for the byte after E0, ED, F0 or
  // F4, so overlong forms, surrogates and values above U+10FFFF fail.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        code_point = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = b & 0x07;
      } else if (!on_error(out)) {
        return false;
      }
      continue;
    }
    if (b < lower || b > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      if (!on_error(out)) return false;
      // The offending byte is not consumed: after the error it is read again as a lead, so C3 41
      // gives one error, then "A".
      --i;  // the byte starts over as the first of a new sequence
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      needed = seen = 0;
    }
  }
  // Input that ends mid-sequence adds one more error.
  return needed == 0 || on_error(out);
}

bool in_percent_encode_set(char32_t c, PercentEncodeSet set) {
  // Controls, DEL and all non-ASCII are in every set. The fallthroughs make userinfo a superset of
  // path, and path a superset of query.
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

// Writes 1 to 4 bytes by code point range: U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_percent_encoded(std::string& out, char32_t c, PercentEncodeSet set) {
  // Only ASCII can be outside a set, so pushing one byte is exact. A code point inside the set is
  // written as its UTF-8 bytes, each as %XX in upper-case hex, so é becomes %C3%A9.
  if (!in_percent_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  decode_utf8(bytes, out, [](std::u32string& o) {
    o.push_back(kReplacement);
    return true;
  });
  return out;
}

std::optional<std::u32string> decode_utf8_strict(std::string_view bytes) {
  std::u32string out;
  if (!decode_utf8(bytes, out, [](std::u32string&) { return false; })) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it is: "%41" becomes "A", while "%4g"
    // stays.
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
