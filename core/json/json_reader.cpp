/*
 * Implements a pull parser. JsonCursor walks a JSON text held as a string_view, and callers ask
 * for the value they expect next through the read_* and begin_* calls; each call consumes that
 * value or fails with a message naming what was found and what was expected. peek skips whitespace
 * without consuming anything, so every reader first looks at one byte to choose its path. Strings
 * without escapes come back as views into the input, while escaped ones come back as views into
 * the shared scratch_ buffer, which the next escaped string overwrites. Containers are walked with
 * enter, next_element, next_key and expect_colon, which track the nesting depth, and the
 * read_json_value overloads send each field type to its reader.
 */
#include "core/json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/utf8.h"

namespace velquist {

namespace {

// Returned by peek at the end of input; it lies outside 0 to 255 because bytes are returned as
// unsigned char.
constexpr int kEnd = -1;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Expects a code point below 0x110000, which is all scan_escape passes. For example, U+00E9 takes
// the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Shortest round-trip digits in plain decimal notation, always with a fraction part:
// 1000.0, 1.5, -0.0, 18446744073709552000.0.
std::string float_text(double value) {
  // 40 bytes is enough for the longest scientific form of a double, such as a sign, 17 digits, a
  // point and a three-digit exponent.
  char buffer[40];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  // The number is rebuilt from the mantissa's digits and the exponent. 1500 prints as 1.5e+03: the
  // digits are 15 and the exponent 3, so four digits go before the point and the result is 1500.0.
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int before_point = exponent + 1;
  // A negative magnitude gives leading zeros: 1.5e-03 has before_point -2, which gives 0., then
  // 00, then 15, that is 0.0015.
  if (before_point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-before_point), '0') + digits;
  } else if (static_cast<std::size_t>(before_point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(before_point) - digits.size(), '0') + ".0";
  } else {
    // When the point falls inside the digits, 1.2345e+01 splits after 2 digits and gives 12.345.
    const auto split = static_cast<std::size_t>(before_point);
    out += digits.substr(0, split) + "." + digits.substr(split);
  }
  return out;
}

// A string as the error texts quote it: control characters escaped, the rest as it is.
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // 0x100 is outside the byte range, so it means the byte needs no escape.
    unsigned control = 0x100;  // none
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        if (c < 0x20 || c == 0x7F) control = c;
        // U+0080 to U+009F, encoded C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
          const auto next = static_cast<unsigned char>(text[i + 1]);
          if (next >= 0x80 && next <= 0x9F) {
            control = next;
            ++i;
          }
        }
    }
    if (control == 0x100) {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (control >= 0x10) out += kHex[control >> 4];
    out += kHex[control & 0xF];
    out += '}';
  }
  out += '"';
  return out;
}

}  // namespace

// The scanned number in its narrowest kind: Unsigned for non-negative integers up to the u64
// maximum, Negative for negative integers down to the i64 minimum, and Float otherwise. Only the
// field that matches kind is set.
struct JsonCursor::Number {
  enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;

  // Used in type errors, for example integer `-5` or floating point `1.5`.
  std::string describe() const {
    switch (kind) {
      case Kind::Unsigned:
        return "integer `" + std::to_string(unsigned_value) + "`";
      case Kind::Negative:
        return "integer `" + std::to_string(negative_value) + "`";
      case Kind::Float:
        break;
    }
    return "floating point `" + float_text(float_value) + "`";
  }
};

JsonCursor::JsonCursor(std::string_view text, JsonPositions positions)
    : text_(text), positions_(positions) {}

// Skips any number of UTF-8 byte order marks at the current position.
void JsonCursor::skip_byte_order_marks() {
  while (text_.substr(pos_).starts_with("\xEF\xBB\xBF")) pos_ += 3;
}

// Moves pos_ past the four JSON whitespace bytes only, then returns the next byte without
// consuming it.
int JsonCursor::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return kEnd;
}

Error JsonCursor::error_at(std::size_t point, std::string_view message) const {
  if (positions_ == JsonPositions::Hidden) return Error::message(std::string(message));
  point = std::min(point, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < point; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error::message(std::string(message) + " at line " + std::to_string(line) + " column " +
                        std::to_string(point - line_start));
}

// Points at pos_ itself, which is usually just after a value that was already consumed.
Error JsonCursor::error_here(std::string_view message) const { return error_at(pos_, message); }

// Points one byte past pos_, so a bad byte at offset 4 in the example above is reported as column
// 3.
Error JsonCursor::syntax_error(std::string_view message) { return error_at(pos_ + 1, message); }

// Picks the EOF message when input ran out, and the syntax message otherwise.
Error JsonCursor::eof_or_syntax_error(std::string_view eof_message, std::string_view message) {
  return pos_ >= text_.size() ? error_at(text_.size(), eof_message) : syntax_error(message);
}

Result<void> JsonCursor::finish() {
  // Only whitespace may follow the top-level value.
  if (peek() != kEnd) return fail(syntax_error("trailing characters"));
  return {};
}

// Consumes the opening bracket and counts one level of depth; next_element and next_key remove
// that level when they consume the closing bracket.
Result<void> JsonCursor::enter() {
  ++pos_;
  if (++depth_ > kMaxDepth) return fail(error_here("recursion limit exceeded"));
  return {};
}

// Compares byte by byte. Running out of input gives an EOF error, so tru at the end fails as EOF,
// while trux fails as expected `true`.
Result<void> JsonCursor::expect_literal(std::string_view literal) {
  for (char expected : literal) {
    if (pos_ >= text_.size()) return fail(error_at(text_.size(), "EOF while parsing a value"));
    if (text_[pos_] != expected)
      return fail(syntax_error("expected `" + std::string(literal) + "`"));
    ++pos_;
  }
  return {};
}

// Consumes exactly four hex digits in either case: 00e9 gives 0xE9, that is 233.
Result<std::uint32_t> JsonCursor::scan_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail(error_at(text_.size(), "EOF while parsing a string"));
    const char c = text_[pos_];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail(syntax_error("invalid escape"));
    }
    value = value * 16 + digit;
    ++pos_;
  }
  return value;
}

// After a backslash inside a string: decodes one escape into scratch_.
Result<void> JsonCursor::scan_escape() {
  // pos_ is just past the backslash, so a backslash at the very end of the input is an EOF error.
  if (pos_ >= text_.size()) return fail(error_at(text_.size(), "EOF while parsing a string"));
  const char c = text_[pos_];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      scratch_ += c;
      break;
    case 'b':
      scratch_ += '\b';
      break;
    case 'f':
      scratch_ += '\f';
      break;
    case 'n':
      scratch_ += '\n';
      break;
    case 'r':
      scratch_ += '\r';
      break;
    case 't':
      scratch_ += '\t';
      break;
    case 'u': {
      ++pos_;
      auto unit = scan_hex4();
      if (!unit) return fail(unit.error());
      std::uint32_t cp = *unit;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here("lone surrogate in hex escape"));
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (!text_.substr(pos_).starts_with("\\u"))
          return fail(error_here("lone surrogate in hex escape"));
        pos_ += 2;
        auto low = scan_hex4();
        if (!low) return fail(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF) return fail(error_here("lone surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      }
      append_utf8(scratch_, cp);
      // Returns here because scan_hex4 already moved pos_ past the digits; the single-character
      // escapes advance at the end instead.
      return {};
    }
    default:
      return fail(syntax_error("invalid escape"));
  }
  ++pos_;
  return {};
}

// At the opening quote. The text is a view into the input when it holds no escape, else
// into scratch_.
Result<std::string_view> JsonCursor::scan_string() {
  ++pos_;
  // escaped records whether the result must be assembled in scratch_.
  std::size_t run = pos_;  // first byte not yet copied into scratch_
  bool escaped = false;
  for (;;) {
    if (pos_ >= text_.size()) return fail(error_at(text_.size(), "EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      std::string_view result = text_.substr(run, pos_ - run);
      ++pos_;
      // Without escapes no copy is made. With escapes, the view points into scratch_, which the
      // next escaped string clears, so a caller must copy it before another string is scanned.
      if (!escaped) return result;
      scratch_.append(result);
      return std::string_view(scratch_);
    }
    // scratch_ is emptied at the first escape of each string. Each escape then appends the plain
    // run before it and its own decoded text.
    if (c == '\\') {
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(text_.substr(run, pos_ - run));
      ++pos_;
      if (auto escape = scan_escape(); !escape) return fail(escape.error());
      run = pos_;
    } else if (c < 0x20) {
      // Raw bytes below 0x20 are not allowed inside a string and must be written as escapes.
      return fail(syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
    } else if (c < 0x80) {
      ++pos_;
    } else {
      // Multi-byte UTF-8 is accepted only as a whole sequence; a length of 0 is taken as invalid.
      const std::size_t length = utf8_sequence_length(text_, pos_);
      if (length == 0) return fail(syntax_error("invalid UTF-8 in string"));
      pos_ += length;
    }
  }
}

// At '-' or a digit.
Result<JsonCursor::Number> JsonCursor::scan_number() {
  // Follows the JSON grammar: no leading zeros (01 fails, 0 and 0.5 pass), a digit must follow the
  // point, and a digit must follow the exponent and its optional sign.
  const std::size_t start = pos_;
  const auto next = [&]() -> int {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
  };
  const auto bad_digit = [&]() {
    return fail(eof_or_syntax_error("EOF while parsing a value", "invalid number"));
  };
  const bool negative = next() == '-';
  if (negative) ++pos_;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  std::size_t int_start = pos_;
  if (next() == '0') {
    ++pos_;
    if (is_digit(next())) return bad_digit();
  } else if (is_digit(next())) {
    while (is_digit(next())) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Overflow is only noted, and the loop keeps consuming digits so the whole number is read.
      // An overflowing integer then parses as Float: 18446744073709551616 becomes floating point
      // 18446744073709552000.0.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  } else {
    return bad_digit();
  }
  const std::size_t int_end = pos_;
  std::size_t frac_start = pos_, frac_end = pos_;
  long long written_exponent = 0;
  bool is_float = false;
  if (next() == '.') {
    ++pos_;
    // A point must be followed by a digit: 1. fails as an invalid number, or as EOF when the input
    // ends there.
    if (!is_digit(next())) return bad_digit();
    frac_start = pos_;
    while (is_digit(next())) ++pos_;
    frac_end = pos_;
    is_float = true;
  }
  if (next() == 'e' || next() == 'E') {
    ++pos_;
    bool exponent_negative = false;
    if (next() == '+' || next() == '-') exponent_negative = text_[pos_++] == '-';
    if (!is_digit(next())) return bad_digit();
    while (is_digit(next())) {
      // The written exponent is capped at one billion so it cannot overflow. It is only used below
      // to tell huge numbers from tiny ones when from_chars reports out of range.
      written_exponent = std::min(written_exponent * 10 + (text_[pos_] - '0'), 1'000'000'000LL);
      ++pos_;
    }
    if (exponent_negative) written_exponent = -written_exponent;
    is_float = true;
  }

  Number number;
  // -0 has magnitude 0 and falls through to Float, giving -0.0. Among negatives, magnitudes up to
  // 2^63 fit, and larger ones also become Float.
  if (!is_float && !overflow) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!negative) {
      number.unsigned_value = magnitude;
      return number;
    }
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      number.kind = Number::Kind::Negative;
      // Negating 2^63 as a signed value would overflow, so the minimum is set directly.
      number.negative_value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(magnitude);
      return number;
    }
  }
  number.kind = Number::Kind::Float;
  // Parses from start, so the sign is included and the text is the full number just scanned.
  const auto parsed = std::from_chars(text_.data() + start, text_.data() + pos_, number.float_value,
                                      std::chars_format::general);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too large, or so small that it is zero: the power of ten of the first significant
    // digit tells which.
    long long magnitude_exponent = written_exponent;
    const std::string_view whole = text_.substr(int_start, int_end - int_start);
    const std::string_view fraction = text_.substr(frac_start, frac_end - frac_start);
    // The exponent of the first significant digit decides the case. For 1e400 it is 400 + 0, which
    // is too large. For 0.0001e-400 the integer part is all zeros and the first non-zero fraction
    // digit is at index 3, so the exponent is -400 - 4 = -404 and the value becomes zero.
    if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
      magnitude_exponent += static_cast<long long>(whole.size() - first) - 1;
    } else {
      const auto first_fraction = fraction.find_first_not_of('0');
      magnitude_exponent -= static_cast<long long>(first_fraction) + 1;
    }
    if (magnitude_exponent > 0) return fail(error_here("number out of range"));
    // Underflow keeps the sign: -1e-400 gives -0.0.
    number.float_value = negative ? -0.0 : 0.0;
  }
  return number;
}

// Consumes a scalar value so it can be named in the message, and the reported position is just
// after it. Reading a string at 42 gives invalid type: integer `42`, expected a string. For a
// container only the opening byte is looked at. An error met while scanning the value is returned
// in place of the type error.
Error JsonCursor::wrong_type(std::string_view what) {
  std::string found;
  switch (peek()) {
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    case '"': {
      auto text = scan_string();
      if (!text) return text.error();
      found = "string " + quoted(*text);
      break;
    }
    case 't':
    case 'f': {
      // peek does not consume, so pos_ still points at the t or f.
      const bool value = text_[pos_] == 't';
      if (auto literal = expect_literal(value ? "true" : "false"); !literal) return literal.error();
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case 'n':
      if (auto literal = expect_literal("null"); !literal) return literal.error();
      found = "null";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto number = scan_number();
      if (!number) return number.error();
      found = number->describe();
      break;
    }
    case kEnd:
      return error_at(text_.size(), "EOF while parsing a value");
    default:
      return syntax_error("expected value");
  }
  return error_here("invalid type: " + found + ", expected " + std::string(what));
}

Result<std::string> JsonCursor::read_string() {
  // The view is copied into an owned string at once, so reuse of scratch_ cannot affect the
  // result.
  if (peek() != '"') return fail(wrong_type("a string"));
  auto text = scan_string();
  if (!text) return fail(text.error());
  return std::string(*text);
}

Result<bool> JsonCursor::read_bool() {
  const int c = peek();
  if (c != 't' && c != 'f') return fail(wrong_type("a boolean"));
  if (auto literal = expect_literal(c == 't' ? "true" : "false"); !literal)
    return fail(literal.error());
  return c == 't';
}

// Integers above max and negative integers are invalid values, and any Float is an invalid type.
// For u16, 65536 gives invalid value: integer `65536`, expected u16, and 1.0 gives invalid type:
// floating point `1.0`, expected u16.
Result<std::uint64_t> JsonCursor::read_unsigned(std::uint64_t max, std::string_view what) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail(wrong_type(what));
  auto number = scan_number();
  if (!number) return fail(number.error());
  const std::string expected = ", expected " + std::string(what);
  switch (number->kind) {
    case Number::Kind::Unsigned:
      if (number->unsigned_value <= max) return number->unsigned_value;
      return fail(error_here("invalid value: " + number->describe() + expected));
    case Number::Kind::Negative:
      return fail(error_here("invalid value: " + number->describe() + expected));
    case Number::Kind::Float:
      break;
  }
  return fail(error_here("invalid type: " + number->describe() + expected));
}

Result<std::uint64_t> JsonCursor::read_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> JsonCursor::read_u32() {
  auto value = read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return fail(value.error());
  // The cast is exact because read_unsigned already capped the value at the u32 maximum.
  return static_cast<std::uint32_t>(*value);
}

Result<std::uint16_t> JsonCursor::read_u16() {
  auto value = read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!value) return fail(value.error());
  return static_cast<std::uint16_t>(*value);
}

// -0 scans as Float, so here it is an invalid type rather than zero.
Result<std::int32_t> JsonCursor::read_i32() {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail(wrong_type("i32"));
  auto number = scan_number();
  if (!number) return fail(number.error());
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  switch (number->kind) {
    case Number::Kind::Unsigned:
      if (number->unsigned_value <= static_cast<std::uint64_t>(kMax))
        return static_cast<std::int32_t>(number->unsigned_value);
      return fail(error_here("invalid value: " + number->describe() + ", expected i32"));
    case Number::Kind::Negative:
      if (number->negative_value >= kMin) return static_cast<std::int32_t>(number->negative_value);
      return fail(error_here("invalid value: " + number->describe() + ", expected i32"));
    case Number::Kind::Float:
      break;
  }
  return fail(error_here("invalid type: " + number->describe() + ", expected i32"));
}

// Consumes null and returns true. Any other value is left unread and false is returned, so the
// caller reads that value next.
Result<bool> JsonCursor::take_null() {
  if (peek() != 'n') return false;
  if (auto literal = expect_literal("null"); !literal) return fail(literal.error());
  return true;
}

// Reads one value of any kind into *out, or only checks it when out is null.
Result<void> JsonCursor::parse_value(nlohmann::json* out) {
  // With out null nothing is built, but the value is still checked with the same rules and depth
  // limit.
  switch (peek()) {
    case '"': {
      auto text = scan_string();
      if (!text) return fail(text.error());
      if (out) *out = std::string(*text);
      return {};
    }
    case 't':
      if (out) *out = true;
      return expect_literal("true");
    case 'f':
      if (out) *out = false;
      return expect_literal("false");
    case 'n':
      if (out) *out = nullptr;
      return expect_literal("null");
    case '[': {
      // Each nesting level goes through enter, so deep input fails at the depth limit before the
      // recursion grows further.
      if (auto opened = enter(); !opened) return opened;
      if (out) *out = nlohmann::json::array();
      for (bool first = true;; first = false) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) return {};
        nlohmann::json element;
        if (auto read = parse_value(out ? &element : nullptr); !read) return read;
        if (out) out->push_back(std::move(element));
      }
    }
    case '{': {
      if (auto opened = enter(); !opened) return opened;
      if (out) *out = nlohmann::json::object();
      for (bool first = true;; first = false) {
        auto key = next_key(first);
        if (!key) return fail(key.error());
        if (!*key) return {};
        // The key is copied before expect_colon and parse_value run, because an escaped key's view
        // points into scratch_, which the member's own string scans can overwrite.
        std::string name = out ? std::string(**key) : std::string();
        if (auto colon = expect_colon(); !colon) return colon;
        nlohmann::json member;
        if (auto read = parse_value(out ? &member : nullptr); !read) return read;
        // A repeated key keeps its last value.
        if (out) (*out)[std::move(name)] = std::move(member);
      }
    }
    case kEnd:
      return fail(error_at(text_.size(), "EOF while parsing a value"));
    default:
      break;
  }
  const int c = peek();
  // Any byte that cannot start a value, such as x or a closing bracket here, is a syntax error.
  if (c != '-' && !is_digit(c)) return fail(syntax_error("expected value"));
  auto number = scan_number();
  if (!number) return fail(number.error());
  if (out) {
    switch (number->kind) {
      case Number::Kind::Unsigned:
        *out = number->unsigned_value;
        break;
      case Number::Kind::Negative:
        *out = number->negative_value;
        break;
      case Number::Kind::Float:
        *out = number->float_value;
        break;
    }
  }
  return {};
}

Result<nlohmann::json> JsonCursor::read_any() {
  nlohmann::json value;
  if (auto read = parse_value(&value); !read) return fail(read.error());
  return value;
}

Result<void> JsonCursor::skip_value() { return parse_value(nullptr); }

// The peek comes first so the raw text starts at the value itself and not at the whitespace before
// it.
Result<std::string_view> JsonCursor::read_raw() {
  (void)peek();
  const std::size_t start = pos_;
  if (auto skipped = skip_value(); !skipped) return fail(skipped.error());
  return text_.substr(start, pos_ - start);
}

// Accepts an object or an array as a record and reports which one it found, so the caller can read
// keys or positional fields.
Result<JsonContainer> JsonCursor::begin_record(std::string_view name) {
  const int c = peek();
  if (c != '{' && c != '[') return fail(wrong_type(name));
  if (auto opened = enter(); !opened) return fail(opened.error());
  return c == '{' ? JsonContainer::Object : JsonContainer::Array;
}

Result<void> JsonCursor::begin_array() {
  if (peek() != '[') return fail(wrong_type("a sequence"));
  return enter();
}

// Returns false after consuming the closing ] and leaving the container. Otherwise it returns true
// with pos_ at the next element. A comma is required before every element but the first, and [1,]
// fails as a trailing comma.
Result<bool> JsonCursor::next_element(bool first) {
  int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  // An unclosed array gives this message no matter how many elements came before.
  if (c == kEnd) return fail(error_at(text_.size(), "EOF while parsing a list"));
  if (!first) {
    if (c != ',') return fail(syntax_error("expected `,` or `]`"));
    ++pos_;
    if (peek() == ']') return fail(syntax_error("trailing comma"));
  }
  return true;
}

// Returns nothing after consuming the closing brace, or else the next key. An escaped key points
// into scratch_ and is valid only until the next string scan.
Result<std::optional<std::string_view>> JsonCursor::next_key(bool first) {
  int c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return std::nullopt;
  }
  if (c == kEnd) return fail(error_at(text_.size(), "EOF while parsing an object"));
  if (!first) {
    if (c != ',') return fail(syntax_error("expected `,` or `}`"));
    ++pos_;
    c = peek();
    if (c == '}') return fail(syntax_error("trailing comma"));
    // A comma at the very end of the input is an EOF while reading a value, not a missing key.
    if (c == kEnd) return fail(error_at(text_.size(), "EOF while parsing a value"));
  }
  if (c != '"') return fail(syntax_error("key must be a string"));
  auto key = scan_string();
  if (!key) return fail(key.error());
  // Skips whitespace after the key so the cursor rests on the colon.
  peek();
  return std::optional<std::string_view>(*key);
}

Result<void> JsonCursor::expect_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == kEnd) return fail(error_at(text_.size(), "EOF while parsing an object"));
  return fail(syntax_error("expected `:`"));
}

// With positions shown, only the expected count is reported, pointing just past the extra
// element's first byte. Otherwise the rest of the array is skipped to count it: a 2-field record
// given [1,2,3,4] reports invalid length 4.
Error JsonCursor::too_many_elements(std::string_view name, std::size_t fields) {
  if (positions_ == JsonPositions::Shown) {
    return syntax_error("too many elements, expected " + std::string(name) + " with " +
                        std::to_string(fields) + (fields == 1 ? " element" : " elements"));
  }
  // A command argument reports the array's whole length, as its other errors do.
  std::size_t length = fields;
  for (;;) {
    if (auto skipped = skip_value(); !skipped) return skipped.error();
    ++length;
    auto more = next_element(false);
    if (!more) return more.error();
    if (!*more) break;
  }
  return error_here("invalid length " + std::to_string(length) +
                    ", expected fewer elements in array");
}

// Called after a record array's last expected field; anything but ] counts as an extra element.
Result<void> JsonCursor::end_record_array(std::string_view name, std::size_t fields) {
  auto more = next_element(false);
  if (!more) return fail(more.error());
  if (*more) return fail(too_many_elements(name, fields));
  return {};
}

namespace {

// Moves a successful read into out; on failure out is left untouched.
template <class T, class U>
Result<void> store(Result<T> value, U& out) {
  if (!value) return fail(value.error());
  out = std::move(*value);
  return {};
}

}  // namespace

Result<void> read_json_value(JsonCursor& cursor, std::string& out) {
  return store(cursor.read_string(), out);
}

Result<void> read_json_value(JsonCursor& cursor, bool& out) {
  return store(cursor.read_bool(), out);
}

Result<void> read_json_value(JsonCursor& cursor, std::uint64_t& out) {
  return store(cursor.read_u64(), out);
}

Result<void> read_json_value(JsonCursor& cursor, std::uint32_t& out) {
  return store(cursor.read_u32(), out);
}

Result<void> read_json_value(JsonCursor& cursor, std::uint16_t& out) {
  return store(cursor.read_u16(), out);
}

Result<void> read_json_value(JsonCursor& cursor, std::int32_t& out) {
  return store(cursor.read_i32(), out);
}

Result<void> read_json_value(JsonCursor& cursor, std::filesystem::path& out) {
  return store(cursor.read_string(), out);
}

Result<void> read_json_value(JsonCursor& cursor, nlohmann::json& out) {
  return store(cursor.read_any(), out);
}

Result<void> read_json_value(JsonCursor& cursor, RawJson& out) {
  auto raw = cursor.read_raw();
  if (!raw) return fail(raw.error());
  // The text is valid JSON: outside strings only the four white-space bytes can be dropped.
  out.text.clear();
  // in_string keeps whitespace inside strings, and escaped stops an escaped quote from ending a
  // string. [ 1, "a b" ] becomes [1,"a b"].
  bool in_string = false;
  bool escaped = false;
  for (const char c : *raw) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    out.text += c;
  }
  return {};
}

}  // namespace velquist
