/*
 * Checks the JSON cursor that reads values from text, covering syntax errors with their line and
 * column, free values, typed reads with range checks, the nesting limit and byte-order marks. It
 * also checks a record read driven by a table of field descriptors. run feeds a whole text through
 * one read call and then finish, so bytes left after the value are an error too. A value comes
 * back as dumped JSON, as the string itself or as a printed number. Error texts end in "at line L
 * column C" unless positions are Hidden.
 */
#include "core/json/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "core/json/json_record.h"

namespace velquist {
namespace {

// Reads one whole text with `read` and gives the value as text, or the error text.
template <class Read>
std::string run(std::string_view text, Read read, JsonPositions positions = JsonPositions::Shown) {
  // The positions argument decides whether errors carry the line and column suffix, as the Hidden
  // record cases show.
  JsonCursor cursor(text, positions);
  auto value = read(cursor);
  if (!value) return value.error().full_text();
  // finish is checked only after a successful read, so trailing bytes turn a good value into an
  // error; e.g. "1 2" fails at column 3.
  if (auto end = cursor.finish(); !end) return end.error().full_text();
  // The branch is picked at compile time from the read's value type. JSON values are dumped,
  // strings are returned as they are, and other types go through std::to_string.
  if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, nlohmann::json>) {
    return value->dump();
  } else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>) {
    return *value;
  } else {
    return std::to_string(*value);
  }
}

// Each lambda wraps one cursor method so that the tables can hand it to run.
const auto any = [](JsonCursor& c) { return c.read_any(); };
const auto u64 = [](JsonCursor& c) { return c.read_u64(); };
const auto u32 = [](JsonCursor& c) { return c.read_u32(); };
const auto u16 = [](JsonCursor& c) { return c.read_u16(); };
const auto i32 = [](JsonCursor& c) { return c.read_i32(); };
const auto text = [](JsonCursor& c) { return c.read_string(); };
const auto boolean = [](JsonCursor& c) { return c.read_bool(); };

// Columns count bytes up to the one that failed. A bad byte is pointed at directly, and EOF points
// at the last byte, e.g. "[1,]" reports column 4 at the bracket and "  " reports column 2.
TEST(JsonReader, SyntaxErrorsAndTheirPositions) {
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected `true` at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"/*c*/1", "expected value at line 1 column 1"},
      {"[1]//c", "trailing characters at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "lone surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\xc3\xa9", "expected value at line 1 column 1"},
      // No byte-order mark is skipped unless the caller asks for it.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      // Line feeds start lines; a carriage return is one more byte of the line.
      {"\n\r\n  [1,\n x]", "expected value at line 4 column 2"},
      {"[1,\r\n\r 2", "EOF while parsing a list at line 2 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text, any), c.expected) << c.text;
}

// Whitespace around the value is allowed and a repeated key keeps its last value. The dump sorts
// the keys and prints floats with a decimal point. Escapes decode to UTF-8, including a surrogate
// pair, and the full u64 and i64 ranges stay exact integers. An exponent too small underflows to
// 0.0 instead of failing.
TEST(JsonReader, FreeValuesKeepEveryValueAndTheLastOfRepeatedKeys) {
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {" \t\r\n{\"b\":1,\"a\":[true,false,null,-0,1.5e2,\"\\u00e9\\ud83d\\ude00\\n\\/\"],"
       "\"b\":2}\n ",
       R"({"a":[true,false,null,-0.0,150.0,"é😀\n/"],"b":2})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1e-400", "0.0"},
      {R"("a\u0000b")", R"("a\u0000b")"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text, any), c.expected) << c.text;
}

// An integer out of the target range is an invalid value, and other mismatches are an invalid
// type. Any number with a fraction or an exponent counts as floating point, and so do -0 and
// integers past the u64 and i64 ranges, which print rounded. The column is the last byte of the
// value.
TEST(JsonReader, TypedValuesDescribeWhatTheyFound) {
  const struct {
    std::string_view text;
    // Capture-less lambdas convert to this plain function pointer, which lets one table mix reads
    // of different result types.
    std::string (*read)(std::string_view);
    std::string expected;
  } cases[] = {
      {"18446744073709551615", [](auto t) { return run(t, u64); }, "18446744073709551615"},
      {"-1", [](auto t) { return run(t, u64); },
       "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.5", [](auto t) { return run(t, u64); },
       "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e3", [](auto t) { return run(t, u64); },
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"3.0", [](auto t) { return run(t, u64); },
       "invalid type: floating point `3.0`, expected u64 at line 1 column 3"},
      {"-0", [](auto t) { return run(t, u64); },
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"0.1e-5", [](auto t) { return run(t, u64); },
       "invalid type: floating point `0.000001`, expected u64 at line 1 column 6"},
      {"18446744073709551616", [](auto t) { return run(t, u64); },
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {"-9223372036854775809", [](auto t) { return run(t, u64); },
       "invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 column 20"},
      {"true", [](auto t) { return run(t, u64); },
       "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {" null ", [](auto t) { return run(t, u64); },
       "invalid type: null, expected u64 at line 1 column 5"},
      // Containers are described without being read: the point lies before the bracket.
      {" [1]", [](auto t) { return run(t, u64); },
       "invalid type: sequence, expected u64 at line 1 column 1"},
      {"{}", [](auto t) { return run(t, u64); },
       "invalid type: map, expected u64 at line 1 column 0"},
      {R"("ab)", [](auto t) { return run(t, u64); },
       "EOF while parsing a string at line 1 column 3"},
      {"4294967295", [](auto t) { return run(t, u32); }, "4294967295"},
      {"4294967296", [](auto t) { return run(t, u32); },
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"65536", [](auto t) { return run(t, u16); },
       "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"-2147483648", [](auto t) { return run(t, i32); }, "-2147483648"},
      {"2147483648", [](auto t) { return run(t, i32); },
       "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483649", [](auto t) { return run(t, i32); },
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"5", [](auto t) { return run(t, text); },
       "invalid type: integer `5`, expected a string at line 1 column 1"},
      {R"("true")", [](auto t) { return run(t, boolean); },
       R"(invalid type: string "true", expected a boolean at line 1 column 6)"},
      {R"("q\"b\\n\n\r\t\u0000\u001b\u007f\u0085'é")", [](auto t) { return run(t, boolean); },
       R"(invalid type: string "q\"b\\n\n\r\t\0\u{1b}\u{7f}\u{85}'é", expected a boolean at line 1 column 42)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// 128 nested arrays read back whole, while a 129th opening bracket fails at its own column.
TEST(JsonReader, NestingIsBoundedAt128Levels) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_EQ(run(nested(128), any), nested(128));
  EXPECT_EQ(run(nested(129), any), "recursion limit exceeded at line 1 column 129");
  const std::string deep(100000, '[');
  // skip_value keeps the same limit and stops at column 129 of a 100000-bracket text. This cursor
  // is built without a positions argument and still reports line and column.
  JsonCursor skipped(deep);
  EXPECT_EQ(skipped.skip_value().error().full_text(),
            "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, ByteOrderMarksAreSkippedOnlyWhenAsked) {
  JsonCursor two_marks("\xEF\xBB\xBF\xEF\xBB\xBF 5");
  // Every leading mark is dropped, here two of them, and the space after them is ordinary
  // whitespace.
  two_marks.skip_byte_order_marks();
  EXPECT_EQ(two_marks.read_u64().value(), 5u);
  // Positions still count the marks' bytes.
  JsonCursor marked("\xEF\xBB\xBFx");
  marked.skip_byte_order_marks();
  EXPECT_EQ(marked.read_u64().error().full_text(), "expected value at line 1 column 4");
}

// A small record for the field-table rules that no system record shows on its own.
struct Pair {
  std::string name;
  std::optional<bool> flag;
  // The default of true survives when the text gives no value for on.
  bool on = true;
};
// Each entry binds a member to its key. In the array form the table order is also the element
// order, so the second element fills flag.
constexpr std::array kPairFields = {
    json_field<&Pair::name>("name"),
    json_field<&Pair::flag>("flag"),
    json_field<&Pair::on>("on", FieldUse::Defaulted),
};
// With this record an empty array is accepted and every field keeps its default, as the first
// record case shows.
constexpr JsonRecord<Pair> kPair{"struct Pair", kPairFields, 0};

// Renders the record as name|flag|on so that one string compares all three fields, with none for
// an absent flag.
std::string read_pair(std::string_view text, JsonPositions positions = JsonPositions::Shown) {
  auto pair = read_record_text(text, kPair, positions);
  if (!pair) return pair.error().full_text();
  return pair->name + "|" + (pair->flag ? (*pair->flag ? "true" : "false") : "none") + "|" +
         (pair->on ? "on" : "off");
}

// Unknown keys are skipped, even when repeated, but a known key given twice is an error even if
// its first value was null. A non-optional bool rejects null, and a fourth array element fails at
// that element.
TEST(JsonRecordTable, BothFormsDefaultsAndArgumentMode) {
  const struct {
    std::string_view text;
    JsonPositions positions;
    std::string expected;
  } cases[] = {
      {"[]", JsonPositions::Shown, "|none|on"},
      {R"(["n", null])", JsonPositions::Shown, "n|none|on"},
      {R"({"on": false, "name": "n", "x": {"name": 1}, "x": 2})", JsonPositions::Shown,
       "n|none|off"},
      {R"({"flag": null, "flag": true})", JsonPositions::Shown,
       "duplicate field `flag` at line 1 column 21"},
      {"{\"name\":\"a\",\"name\" \n :\"b\"}", JsonPositions::Shown,
       "duplicate field `name` at line 2 column 1"},
      {R"(["n", true, false, 1])", JsonPositions::Shown,
       "too many elements, expected struct Pair with 3 elements at line 1 column 20"},
      {R"({"on": null})", JsonPositions::Shown,
       "invalid type: null, expected a boolean at line 1 column 11"},
      {"5", JsonPositions::Shown,
       "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
      // Command arguments: no position, and an array too long reports its whole length.
      {R"(["n", true, false, 1, [2], {}])", JsonPositions::Hidden,
       "invalid length 6, expected fewer elements in array"},
      {"5", JsonPositions::Hidden, "invalid type: integer `5`, expected struct Pair"},
      {R"({"on": "yes"})", JsonPositions::Hidden,
       R"(invalid type: string "yes", expected a boolean)"},
  };
  // With Hidden positions the suffix is gone, and an array that is too long is reported by its
  // whole length, 6 here, instead of by its first extra element.
  for (const auto& c : cases) EXPECT_EQ(read_pair(c.text, c.positions), c.expected) << c.text;
}

}  // namespace
}  // namespace velquist
