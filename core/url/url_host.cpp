/*
 * Turns the host part of a URL into its serialized form. A bracketed host goes through parse_ipv6
 * and serialize_ipv6, and an opaque host is only checked for forbidden code points and
 * percent-encoded. Any other host is encoded as UTF-8, percent-decoded, required to be valid UTF-8
 * and mapped to ASCII by domain_to_ascii; when its last label reads as a number, parse_ipv4
 * rewrites it in dotted decimal. Each helper reports failure through the Error factories at the
 * top, and the first failure ends the parse.
 */
#include "core/url/url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/url/url_encoding.h"
#include "platform/idna/idna.h"

namespace velquist {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Anything above this is out of range for every IPv4 part; larger numbers are clamped to it
// so that long digit strings cannot overflow.
constexpr std::uint64_t kIpv4Overflow = std::uint64_t{1} << 33;

Error invalid_ipv4() { return Error::message("invalid IPv4 address"); }
Error invalid_ipv6() { return Error::message("invalid IPv6 address"); }
Error invalid_domain_character() { return Error::message("invalid domain character"); }
Error invalid_domain_name() { return Error::message("invalid international domain name"); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Code points no host of any kind may hold: NUL, tab, line feed, carriage return, space and URL
// delimiters; opaque hosts are checked against this set alone.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains are checked after percent-decoding, so every C0 control, DEL and '%' are rejected on top
// of the host set.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part, and empty parts mark consecutive or trailing dots: "a..b."
// gives "a", "", "b", "". Callers rely on back() existing.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hexadecimal with "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_digit_value(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Once the value reaches 2^33 it stays there, so the multiply cannot overflow and the value is
    // still above every limit parse_ipv4 applies.
    value = std::min(value * radix + static_cast<unsigned>(digit), kIpv4Overflow);
  }
  return value;
}

// One trailing dot is ignored; the last label then counts as a number if it is all decimal digits
// or parses as an IPv4 part, so "example.0x10" is an address and "example.com" is not. An empty
// domain is not.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  // Only one trailing dot is dropped; any other empty part fails as a number below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(invalid_ipv4());
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail(invalid_ipv4());
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(invalid_ipv4());
  }
  // The last number fills the bytes the earlier ones leave, so with n numbers it must be below
  // 2^(8*(5-n)). For "192.168.1" the limit is 2^16 and address = 1 + (192 << 24) + (168 << 16),
  // printed as 192.168.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(invalid_ipv4());
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// Fills eight 16-bit pieces from the left. On "::" it records in compress the piece index where
// the gap starts, and at the end it moves the pieces written after that index to the tail, so
// zeros are left in between.
Result<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0; };
  const auto at_end = [&] { return pointer >= input.size(); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail(invalid_ipv6());
    pointer += 2;
    compress = ++piece_index;
  }
  while (!at_end()) {
    if (piece_index == 8) return fail(invalid_ipv6());
    if (at(pointer) == ':') {
      if (compress) return fail(invalid_ipv6());
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are taken; a fifth is left as the next character and fails the
    // separator check below.
    while (length < 4 && !at_end() && hex_digit_value(at(pointer)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (!at_end() && at(pointer) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return fail(invalid_ipv6());
      // A dot means the digits just read began an embedded IPv4 address, so the pointer rewinds to
      // read them again in decimal. That address needs the last two pieces, hence the limit of 6.
      pointer -= length;
      if (piece_index > 6) return fail(invalid_ipv6());
      int numbers_seen = 0;
      while (!at_end()) {
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return fail(invalid_ipv6());
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return fail(invalid_ipv6());
        std::optional<unsigned> ipv4_piece;
        while (!at_end() && is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail(invalid_ipv6());
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail(invalid_ipv6());
          ++pointer;
        }
        // Each byte shifts the piece left by eight bits; after the second and fourth byte the
        // piece is complete and the index moves on.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail(invalid_ipv6());
      break;
    }
    if (!at_end() && at(pointer) == ':') {
      ++pointer;
      if (at_end()) return fail(invalid_ipv6());
    } else if (!at_end()) {
      return fail(invalid_ipv6());
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // For "1::2", the pieces 1 and 2 sit at indices 0 and 2, compress is 2 and piece_index is 3.
    // One swap moves the 2 to index 7, giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail(invalid_ipv6());
  }
  return address;
}

// The compressed form: the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      compress = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // The marker plus the colon written after the previous piece form "::", and the zeros of the
    // run are skipped; only a run at index 0 writes both colons itself. [1,0,0,2,0,0,0,3] gives
    // "1:0:0:2::3".
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are dropped, but the digit at shift 0 always prints, so a zero piece
      // reads "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// ASCII from space to '~' passes unchanged; controls, DEL and non-ASCII are written as
// percent-encoded UTF-8.
Result<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (const char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail(invalid_domain_character());
    append_percent_encoded(out, c, PercentEncodeSet::C0Control);
  }
  return out;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  bool plain_ascii = true;
  // idna_to_ascii is skipped only for all-ASCII names with no "xn--" label (in any case), which
  // are lower-cased here instead.
  for (const char c : domain) plain_ascii = plain_ascii && static_cast<unsigned char>(c) < 0x80;
  for (const auto label : split_on_dots(domain)) {
    plain_ascii = plain_ascii && !starts_with_ace_prefix(label);
  }
  std::string result;
  if (plain_ascii) {
    // For such names the IDNA mapping is exactly lower-casing.
    result.reserve(domain.size());
    for (const char c : domain) result.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  } else {
    auto ascii = idna_to_ascii(domain);
    if (!ascii) return fail(invalid_domain_name());
    result = std::move(*ascii);
  }
  if (result.empty()) return fail(Error::message("empty host"));
  // The check runs after mapping, so it applies to the result of both paths.
  for (const char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return fail(invalid_domain_character());
    }
  }
  return result;
}

}  // namespace

Result<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The brackets are stripped before parsing and put back around the serialized address; a lone
    // "[" fails.
    if (input.size() < 2 || input.back() != ']') return fail(invalid_ipv6());
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);

  std::string bytes;
  // Percent-decoding works on bytes, so the code points are encoded as UTF-8 first.
  for (const char32_t c : input) append_utf8(bytes, c);
  const std::string decoded = percent_decode(bytes);
  if (!decode_utf8_strict(decoded)) return fail(invalid_domain_name());
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return ascii;
  // A domain whose last label is numeric must be valid IPv4, so "1.2.3.4.5" fails rather than
  // staying a name.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace velquist
