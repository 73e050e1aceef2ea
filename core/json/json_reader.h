#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velquist {

// Whether error texts end with " at line L column C". Text read from a file or a reply shows
// the position; a value the page handed over as a command argument does not.
enum class JsonPositions { Shown, Hidden };

// The two container forms a record may take.
enum class JsonContainer { Object, Array };

// A strict RFC 8259 pull reader over one JSON text that knows the byte position of every
// token. Every error text is the reader's message, followed (when positions are shown) by
// " at line L column C": L counts line feeds before the point, C the bytes since the last line
// feed up to and including the last byte consumed. Nesting is bounded, so hostile input cannot
// exhaust the stack. After an error the cursor is not used again.
class JsonCursor {
 public:
  static constexpr int kMaxDepth = 128;

  // `text` must outlive the cursor.
  explicit JsonCursor(std::string_view text, JsonPositions positions = JsonPositions::Shown);

  // Consumes any number of leading U+FEFF (only settings.json allows them).
  void skip_byte_order_marks();
  // Succeeds when only whitespace is left.
  Result<void> finish();

  // Scalars. A value of another JSON type fails with "invalid type: {found}, expected
  // {what}"; an integer of the wrong range with "invalid value: ...".
  Result<std::string> read_string();
  Result<bool> read_bool();
  Result<std::uint64_t> read_u64();
  Result<std::uint32_t> read_u32();
  Result<std::uint16_t> read_u16();
  Result<std::int32_t> read_i32();
  // Any value, for values kept as they are (objects keep the last of repeated keys).
  Result<nlohmann::json> read_any();
  // Any value, checked as strictly as a read one but not kept.
  Result<void> skip_value();
  // Any value, checked as strictly as a read one, as the text it was written in (from its
  // first byte to its last).
  Result<std::string_view> read_raw();
  // True when the next value is null, which is then consumed.
  Result<bool> take_null();

  // Opens the record at the cursor, or fails with "invalid type: {found}, expected {name}".
  Result<JsonContainer> begin_record(std::string_view name);
  // Opens an array, or fails with "invalid type: {found}, expected a sequence".
  Result<void> begin_array();
  // Moves to the next array element; false once the closing bracket is consumed.
  Result<bool> next_element(bool first);
  // The next member's key, the cursor left after the key and the whitespace that follows;
  // none once the closing brace is consumed. The text lives until the next string is read.
  Result<std::optional<std::string_view>> next_key(bool first);
  // The ':' between a key and its value.
  Result<void> expect_colon();
  // Closes a record array of which all `fields` elements were read; more elements fail.
  Result<void> end_record_array(std::string_view name, std::size_t fields);

  // An error at the current point (after the last byte consumed).
  Error error_here(std::string_view message) const;
  // "invalid type: {found}, expected {what}" for the value at the cursor; a scalar is read to
  // describe it, so a malformed one gives its syntax error instead.
  Error wrong_type(std::string_view what);

 private:
  struct Number;

  // Skips whitespace; the next byte (0 to 255) or -1 at the end.
  int peek();
  Error error_at(std::size_t point, std::string_view message) const;
  Error syntax_error(std::string_view message);
  Error eof_or_syntax_error(std::string_view eof_message, std::string_view message);
  Result<void> enter();
  Result<void> expect_literal(std::string_view literal);
  Result<std::string_view> scan_string();
  Result<void> scan_escape();
  Result<std::uint32_t> scan_hex4();
  Result<Number> scan_number();
  Result<void> parse_value(nlohmann::json* out);
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view what);
  Error too_many_elements(std::string_view name, std::size_t fields);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  JsonPositions positions_;
  std::string scratch_;
};

// A JSON value kept as the text it arrived in, its white space between tokens removed: key
// order, repeated keys, number texts and integers of any size reach the page unchanged.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// The base values of records, so a field table can read any member by its type.
Result<void> read_json_value(JsonCursor& cursor, std::string& out);
Result<void> read_json_value(JsonCursor& cursor, bool& out);
Result<void> read_json_value(JsonCursor& cursor, std::uint64_t& out);
Result<void> read_json_value(JsonCursor& cursor, std::uint32_t& out);
Result<void> read_json_value(JsonCursor& cursor, std::uint16_t& out);
Result<void> read_json_value(JsonCursor& cursor, std::int32_t& out);
Result<void> read_json_value(JsonCursor& cursor, std::filesystem::path& out);
Result<void> read_json_value(JsonCursor& cursor, nlohmann::json& out);
Result<void> read_json_value(JsonCursor& cursor, RawJson& out);

// An array of values ("invalid type: ..., expected a sequence" for anything else).
template <class T>
Result<void> read_json_value(JsonCursor& cursor, std::vector<T>& out) {
  if (auto opened = cursor.begin_array(); !opened) return opened;
  out.clear();
  for (bool first = true;; first = false) {
    auto more = cursor.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto read = read_json_value(cursor, out.emplace_back()); !read) return read;
  }
}

// Null reads as none; anything else as the value.
template <class T>
Result<void> read_json_value(JsonCursor& cursor, std::optional<T>& out) {
  auto null = cursor.take_null();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto read = read_json_value(cursor, value); !read) return read;
  out = std::move(value);
  return {};
}

}  // namespace velquist
