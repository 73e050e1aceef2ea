/*
 * Tests reading and writing the Moment record. Covered are the slot enum names, reading from
 * objects or positional arrays, and exact error texts with line and byte column. Also covered are
 * null and absent optionals comparing equal, unknown keys being skipped but still checked, and
 * writing keys in declared order with now_window passed through as raw text. Duplicate keys,
 * trailing commas, comments, wrong number types and text after the value are all refused.
 */
#include "core/service/moment.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist {
namespace {

// A complete SlotStatus object without started_at or window_ends_at, which therefore read as
// empty.
constexpr std::string_view kSlot =
    R"({"slot":"09","kind":"hourly","state":"active","deadline":3,"posted":false})";

std::string body(std::string_view fields) { return "{" + std::string(fields) + "}"; }

// Returns "read" on success, so each case can compare either outcome as one string.
std::string moment_error(std::string_view text) {
  auto moment = read_moment(text);
  return moment ? "read" : moment.error().full_text();
}

// Names match byte for byte: a capital letter or a trailing space is an unknown variant, and the
// error lists every accepted name.
TEST(MomentNames, ExactVariantNames) {
  EXPECT_EQ(slot_kind_from_name("hourly").value(), SlotKind::Hourly);
  EXPECT_EQ(slot_state_from_name("closed").value(), SlotState::Closed);
  EXPECT_EQ(slot_kind_from_name("Hourly").error().full_text(),
            "unknown variant `Hourly`, expected `now` or `hourly`");
  EXPECT_EQ(slot_state_from_name("active ").error().full_text(),
            "unknown variant `active `, expected one of `waiting`, `active`, `closed`");
  EXPECT_EQ(slot_kind_name(SlotKind::Now), "now");
  EXPECT_EQ(slot_state_name(SlotState::Waiting), "waiting");
}

// The now slot in array form and first_capture as [slot, until] show that both forms may appear
// inside an object; server_now holds the largest u64.
TEST(MomentReader, ObjectFormReadsEveryField) {
  const auto moment = read_moment(
      R"({"day":"2026-12-14","active":)" + std::string(kSlot) +
      R"(,"now":["now","now","closed",null,null,null,true],"posted_slots":["now","09"],)"
      R"("server_now":18446744073709551615,"first_capture":["09",7],"region":"Asia/Tokyo",)"
      R"("region_offset_min":-720,"now_window":{"b":[1,{"c":null}],"a":true},"locale":"ja"})");
  ASSERT_TRUE(moment) << moment.error().full_text();
  EXPECT_EQ(moment->day, "2026-12-14");
  // SlotStatus fields in order are slot, kind, state, started_at, window_ends_at, deadline and
  // posted; the two absent times stay empty.
  EXPECT_EQ(moment->active,
            (SlotStatus{"09", SlotKind::Hourly, SlotState::Active, {}, {}, 3, false}));
  EXPECT_EQ(moment->now, (SlotStatus{"now", SlotKind::Now, SlotState::Closed, {}, {}, {}, true}));
  EXPECT_EQ(moment->posted_slots, (std::vector<std::string>{"now", "09"}));
  EXPECT_EQ(moment->server_now, 18446744073709551615u);
  EXPECT_EQ(moment->first_capture, (FirstCaptureSlot{"09", 7}));
  EXPECT_EQ(moment->region, "Asia/Tokyo");
  EXPECT_EQ(moment->region_offset_min, -720);
  // now_window holds its raw JSON text, with key order as received.
  EXPECT_EQ(moment->now_window, RawJson{R"({"b":[1,{"c":null}],"a":true})"});
  EXPECT_EQ(moment->locale, "ja");
}

// Positions are the 1-based line and byte column where the parser stopped; a missing field is
// reported at the end of its object.
TEST(MomentReader, RejectionsWithExactTextAndPosition) {
  const std::string now = R"("now":)" + std::string(kSlot);
  const std::string slots = R"("posted_slots":[])";
  // Builds a now object with one chosen extra field, to test field types and a repeated posted
  // key.
  const auto with_slot = [&](std::string_view slot_fields) {
    return body(R"("day":"d","now":{"slot":"09","kind":"hourly","state":"active","posted":false,)" +
                std::string(slot_fields) + "}," + slots);
  };
  // Negative or fractional deadlines are not u64, and neither are exponent numbers such as 1e3,
  // which is reported as 1000.0. A region_offset_min of 2147483648 is one past the i32 range.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {body(R"("day":"d","active":)" + std::string(kSlot) + "," + slots),
       "missing field `now` at line 1 column 113"},
      {body(R"("now":)" + std::string(kSlot) + "," + slots),
       "missing field `day` at line 1 column 100"},
      {body(R"("day":"d",)" + now), "missing field `posted_slots` at line 1 column 92"},
      {R"({"day":"d","now":{"slot":"09","kind":"Hourly","state":"active","posted":false}})",
       "unknown variant `Hourly`, expected `now` or `hourly` at line 1 column 45"},
      {R"({"day":"d","now":{"slot":"09","kind":"now","state":"open","posted":false}})",
       "unknown variant `open`, expected one of `waiting`, `active`, `closed` at line 1 column 57"},
      {with_slot(R"("deadline":-1)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 91"},
      {with_slot(R"("deadline":1.5)"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 92"},
      {with_slot(R"("window_ends_at":1e3)"),
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 98"},
      {with_slot(R"("posted":true)"), "duplicate field `posted` at line 1 column 86"},
      {body(R"("day":"d",)" + now + "," + slots + R"(,"region_offset_min":2147483648)"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 140"},
      {body(R"("day":"d","day":"e",)" + now + "," + slots),
       "duplicate field `day` at line 1 column 16"},
      {body(R"("day":"d","active":null,"active":null,)" + now + "," + slots),
       "duplicate field `active` at line 1 column 33"},
      {body(R"("day":"d","now":null,)" + slots),
       "invalid type: null, expected struct SlotStatus at line 1 column 21"},
      {body(R"("day":"d",)" + now + R"(,"posted_slots":"09")"),
       R"(invalid type: string "09", expected a sequence at line 1 column 111)"},
      {body(R"("day":"d",)" + now + R"(,"posted_slots":["09",9])"),
       "invalid type: integer `9`, expected a string at line 1 column 114"},
      {body(R"("day":"d",)" + now + "," + slots + R"(,"first_capture":{"slot":"09"})"),
       "missing field `until` at line 1 column 139"},
      {R"("x")", R"(invalid type: string "x", expected struct Moment at line 1 column 3)"},
      // Trailing comma, comment, text after the value.
      {body(R"("day":"d",)" + now + "," + slots + ","), "trailing comma at line 1 column 111"},
      {body(R"("day":"d",/*c*/)" + now + "," + slots), "key must be a string at line 1 column 12"},
      {body(R"("day":"d",)" + now + "," + slots) + " x",
       "trailing characters at line 1 column 112"},
      // A fault on line 3 of a pretty body reports line 3 and the byte column.
      {"{\n  \"day\": \"d\",\n  \"now\": [\"09\", \"hourly\", \"active\", 1, 2, -3, false]\n}",
       "invalid value: integer `-3`, expected u64 at line 3 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(moment_error(c.text), c.expected) << c.text;
}

// SlotStatus also reads from a 7-element array in field order, with null for an empty optional.
// Fewer elements report invalid length, and more report too many elements.
TEST(MomentReader, ArrayForms) {
  EXPECT_EQ(read_slot_status(R"(["09","hourly","active",1,2,3,false])").value(),
            (SlotStatus{"09", SlotKind::Hourly, SlotState::Active, 1, 2, 3, false}));
  EXPECT_EQ(read_slot_status(R"(["09","hourly","active",null,null,null,false])").value(),
            (SlotStatus{"09", SlotKind::Hourly, SlotState::Active, {}, {}, {}, false}));
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"(["09","hourly","active",1,2,3])",
       "invalid length 6, expected struct SlotStatus with 7 elements at line 1 column 30"},
      {R"(["09","hourly","active",1,2,3,false,1])",
       "too many elements, expected struct SlotStatus with 7 elements at line 1 column 37"},
      {R"(["09"])",
       "invalid length 1, expected struct SlotStatus with 7 elements at line 1 column 6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_slot_status(c.text).error().full_text(), c.expected) << c.text;
  EXPECT_EQ(read_first_capture_slot(R"(["09"])").error().full_text(),
            "invalid length 1, expected struct FirstCaptureSlot with 2 elements at line 1 "
            "column 6");

  const std::string now = R"(["now","now","waiting",null,null,null,false])";
  // As an array, Moment takes 10 elements: day, active, now, posted_slots, then six optionals from
  // server_now to locale.
  const auto moment = read_moment(R"(["d",null,)" + now + R"(,[],null,null,null,null,null,null])");
  ASSERT_TRUE(moment) << moment.error().full_text();
  EXPECT_EQ(moment->day, "d");
  EXPECT_FALSE(moment->active);
  EXPECT_FALSE(moment->now_window);
  // Unlike the account records, every element must be there.
  EXPECT_EQ(moment_error(R"(["d",null,)" + now + R"(,[],null,null,null,null,null])"),
            "invalid length 9, expected struct Moment with 10 elements at line 1 column 83");
}

// An optional given as null and one left out produce equal Moments.
TEST(MomentReader, AbsentAndNullOptionalsReadAlike) {
  const std::string rest = R"("now":)" + std::string(kSlot) + R"(,"posted_slots":[])";
  const auto absent = read_moment(body(R"("day":"d",)" + rest));
  const auto null = read_moment(
      body(R"("day":"d","active":null,"server_now":null,"first_capture":null,"region":null,)"
           R"("region_offset_min":null,"now_window":null,"locale":null,)" +
           rest));
  ASSERT_TRUE(absent && null);
  EXPECT_EQ(*absent, *null);
  EXPECT_FALSE(absent->active);
}

// Unknown keys may repeat and hold any valid value. Brackets inside strings and escaped characters
// do not upset the skipping, but a syntax fault inside them still fails the whole read.
TEST(MomentReader, UnknownKeysAreSkippedButMustBeValid) {
  const std::string rest = R"("now":)" + std::string(kSlot) + R"(,"posted_slots":[])";
  const auto moment =
      read_moment(body(R"("extra":{"a":[1,{"b":"q\"]}"}],"c":"\u005d"},"day":"d","extra":"\"[{",)" +
                       rest + R"(,"next":[[],{}])"));
  ASSERT_TRUE(moment) << moment.error().full_text();
  EXPECT_EQ(moment->day, "d");
  EXPECT_EQ(moment_error(body(R"("extra":[1,],"day":"d",)" + rest)),
            "trailing comma at line 1 column 13");
  // The value starts at column 10, so column 137 is the 128th opening bracket; nesting that deep
  // fails even inside a key that would be skipped.
  EXPECT_EQ(moment_error(body(R"("extra":)" + std::string(200, '[') + std::string(200, ']') +
                              R"(,"day":"d",)" + rest)),
            "recursion limit exceeded at line 1 column 137");
}

// The writer emits every field in declaration order, null for each empty optional, and the full
// digits of the largest u64.
TEST(MomentWriter, KeysInDeclaredOrderAndNowWindowUnchanged) {
  Moment moment;
  moment.day = "d";
  moment.now =
      SlotStatus{"now", SlotKind::Now, SlotState::Active, 1, {}, 18446744073709551615u, false};
  moment.posted_slots = {"09"};
  moment.region_offset_min = -720;
  EXPECT_EQ(moment_json_text(moment),
            R"({"day":"d","active":null,"now":{"slot":"now","kind":"now","state":"active",)"
            R"("started_at":1,"window_ends_at":null,"deadline":18446744073709551615,)"
            R"("posted":false},"posted_slots":["09"],"server_now":null,"first_capture":null,)"
            R"("region":null,"region_offset_min":-720,"now_window":null,"locale":null})");

  // "now_window" travels as received: key order, repeated keys, number texts and integers
  // beyond 64 bits, only the white space between tokens dropped.
  const auto read = read_moment(
      R"({"day":"d","now":)" + std::string(kSlot) +
      R"(,"posted_slots":[],"first_capture":{"until":5,"slot":"09"},"now_window":)"
      R"({ "z" : 0.70,)" "\n\t" R"("a":[1, {"b":null}], "a":1E2, "s":" x \" y ", )"
      R"("big":123456789012345678901234567890 }})");
  ASSERT_TRUE(read) << read.error().full_text();
  const std::string text = moment_json_text(*read);
  // first_capture, read with until first, is written back in field order, and an absent active is
  // written as null.
  EXPECT_NE(text.find(R"("first_capture":{"slot":"09","until":5},)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("active":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("now_window":{"z":0.70,"a":[1,{"b":null}],"a":1E2,"s":" x \" y ",)"
                      R"("big":123456789012345678901234567890},"locale":null})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace velquist
