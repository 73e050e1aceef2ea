/*
 * Tests the account readers for Me, LinkPreview and DeviceStart, and the writers for MeUser and
 * Trial. Each record is read either as an object with named keys or as an array in declared field
 * order. Unknown keys are skipped even when they hold nested values. A failure is one message
 * naming the problem, with the line and column where reading stopped.
 */
#include "core/service/account.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist {
namespace {

template <class T>
std::string error_of(const Result<T>& result) {
  // Folds a result into one string for comparison: "read" on success, otherwise the full error
  // text.
  return result ? "read" : result.error().full_text();
}

// A user object with only id and display_name.
constexpr std::string_view kUser = R"({"id":"u1","display_name":"Aki"})";

TEST(MeReader, OnlyAUserGivesDefaults) {
  const auto me = read_me(R"( {"user":)" + std::string(kUser) + "} \n");
  ASSERT_TRUE(me) << me.error().full_text();
  // Leading and trailing whitespace is accepted, and every field except user takes its empty or
  // false default.
  EXPECT_EQ(*me, (Me{MeUser{"u1", "Aki", {}, false}, {}, {}, {}, {}}));
}

TEST(MeReader, FullObjectWithNestedRecordsInEitherForm) {
  // user comes as an array in field order and trial as an object in any key order, while later,
  // with its nested arrays and objects, is skipped.
  const auto me = read_me(
      R"({"user":["u1","Aki","aki_vrc",true],"analytics_id":"a-1","analytics_consent":false,)"
      R"("trial":{"remaining":1,"used":2,"limit":3},"prefs":["en","unset"],)"
      R"("later":{"x":[[1],{"y":[]}]}})");
  ASSERT_TRUE(me) << me.error().full_text();
  // Trial's field order is limit, used, remaining, so the object's keys were matched by name.
  EXPECT_EQ(*me, (Me{MeUser{"u1", "Aki", "aki_vrc", true}, "a-1", false, Trial{3, 2, 1},
                     MePrefs{"en", "unset"}}));
}

// Columns count from 1 and point at the last character read: {"user":null} stops on the final l at
// column 12, and a missing field is noticed at the closing brace, column 20. A null for trial or
// prefs counts as absent, while a null for user or for a plain string or boolean field is a type
// error.
TEST(MeReader, RejectionsWithExactTextAndPosition) {
  const std::string user = R"("user":)" + std::string(kUser);
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"user":null})", "invalid type: null, expected struct MeUser at line 1 column 12"},
      {R"({"analytics_id":"a"})", "missing field `user` at line 1 column 20"},
      {"{" + user + R"(,"trial":null,"prefs":null})", "read"},
      {"{" + user + R"(,"trial":{"limit":3,"used":0}})",
       "missing field `remaining` at line 1 column 69"},
      {"{" + user + R"(,"trial":[-1,0,3]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 52"},
      {"{" + user + R"(,"trial":[3.0,0,3]})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 53"},
      {"{" + user + R"(,"trial":[4294967296,0,3]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 60"},
      {"{" + user + R"(,"trial":"3"})",
       R"(invalid type: string "3", expected struct Trial at line 1 column 52)"},
      {R"({"user":{"id":"u1","display_name":"Aki","is_guest":null}})",
       "invalid type: null, expected a boolean at line 1 column 55"},
      {R"({"user":{"id":"u1","display_name":"Aki","display_name":"B"}})",
       "duplicate field `display_name` at line 1 column 54"},
      {R"({"user":{"id":"u1","display_name":null}})",
       "invalid type: null, expected a string at line 1 column 38"},
      {"{" + user + R"(,"analytics_consent":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 66)"},
      {"{" + user + "}x", "trailing characters at line 1 column 42"},
      {"{" + user + ",}", "trailing comma at line 1 column 42"},
      {"[]", "invalid length 0, expected struct Me with 5 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct Me at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_me(c.text)), c.expected) << c.text;
}

// An array may stop after a fixed number of leading elements, and the rest take defaults: three
// for MeUser, none for MePrefs, one for LinkPreview and Me, and all of them for Trial and
// DeviceStart. A short array is reported against the full length, and extra elements are rejected.
TEST(AccountReader, ArrayFormsHaveTheirOwnRequiredPrefix) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"user":["u1","Aki"]})",
       "invalid length 2, expected struct MeUser with 4 elements at line 1 column 20"},
      {R"({"user":["u1","Aki",null]})", "read"},
      {R"({"user":["u1","Aki",null,false,1]})",
       "too many elements, expected struct MeUser with 4 elements at line 1 column 32"},
      {R"({"user":)" + std::string(kUser) + R"(,"trial":[1,2]})",
       "invalid length 2, expected struct Trial with 3 elements at line 1 column 54"},
      {R"({"user":)" + std::string(kUser) + R"(,"prefs":[]})", "read"},
      {R"({"user":)" + std::string(kUser) + R"(,"prefs":["en","x",1]})",
       "too many elements, expected struct MePrefs with 2 elements at line 1 column 60"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_me(c.text)), c.expected) << c.text;

  const auto short_me = read_me(R"([["u1","Aki",null]])");
  ASSERT_TRUE(short_me);
  EXPECT_EQ(*short_me, (Me{MeUser{"u1", "Aki", {}, false}, {}, {}, {}, {}}));
  const auto prefs = read_me(R"([["u1","Aki",null],null,null,null,[]])");
  ASSERT_TRUE(prefs);
  // An empty prefs array reads as a MePrefs with no values.
  EXPECT_EQ(prefs->prefs, MePrefs{});

  EXPECT_EQ(read_link_preview(R"(["n"])").value(), (LinkPreview{"n", {}, {}, {}, {}, false}));
  EXPECT_EQ(error_of(read_link_preview("[]")),
            "invalid length 0, expected struct LinkPreview with 6 elements at line 1 column 2");
  // interval accepts the full u64 range, up to 18446744073709551615.
  EXPECT_EQ(read_device_start(R"(["d","u","https://x/device",18446744073709551615])").value(),
            (DeviceStart{"d", "u", "https://x/device", 18446744073709551615u}));
  EXPECT_EQ(error_of(read_device_start(R"(["d","u","https://x/device"])")),
            "invalid length 3, expected struct DeviceStart with 4 elements at line 1 column 28");
}

TEST(AccountReader, ObjectFormsOfLinkPreviewAndDeviceStart) {
  // Unknown keys with nested values are skipped in object form too.
  EXPECT_EQ(read_link_preview(R"({"display_name":"n","extra":{"a":[1,[2]]}})").value(),
            (LinkPreview{"n", {}, {}, {}, {}, false}));
  EXPECT_EQ(read_link_preview(R"({"display_name":"n","vrc_display_name":"v",)"
                              R"("discord_username":null,"friend_code":"F","id_prefix":"ab",)"
                              R"("is_guest":true})")
                .value(),
            (LinkPreview{"n", "v", {}, "F", "ab", true}));
  const std::string pretty =
      "{\n  \"device_code\": \"d\",\n  \"user_code\": \"u\",\n"
      "  \"verification_url\": \"https://x/device\"\n}";
  EXPECT_EQ(error_of(read_device_start(pretty)), "missing field `interval` at line 5 column 1");
  EXPECT_EQ(error_of(read_device_start(
                R"({"device_code":"d","user_code":"u","verification_url":"v","interval":-5})")),
            "invalid value: integer `-5`, expected u64 at line 1 column 71");
  // Whitespace around the colon does not hide a duplicate key.
  EXPECT_EQ(error_of(read_device_start(R"({"device_code":"d", "device_code" :"e"})")),
            "duplicate field `device_code` at line 1 column 34");
}

TEST(ChosenLocale, UnsetSourceHidesTheLocale) {
  const struct {
    MePrefs prefs;
    std::optional<std::string> expected;
  } cases[] = {
      {{"en", "unset"}, std::nullopt},
      {{"en", "Unset"}, "en"},
      {{"en", "user"}, "en"},
      {{"en", std::nullopt}, "en"},
      {{std::nullopt, "unset"}, std::nullopt},
      {{}, std::nullopt},
  };
  // Only the exact lower-case source "unset" hides the locale; "Unset", "user" or no source keep
  // it, and no locale gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(chosen_locale(c.prefs), c.expected);
}

TEST(AccountWriter, KeysInDeclaredOrder) {
  // Keys come out in declared order, and an empty optional is written as null rather than left
  // out.
  EXPECT_EQ(me_user_json(MeUser{"u1", "Aki", {}, true}).dump(),
            R"({"id":"u1","display_name":"Aki","vrc_display_name":null,"is_guest":true})");
  // Trial writes limit, used, remaining, the same order its array form reads.
  EXPECT_EQ(trial_json(Trial{3, 2, 1}).dump(), R"({"limit":3,"used":2,"remaining":1})");
}

}  // namespace
}  // namespace velquist
