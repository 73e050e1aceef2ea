#include "base/utf8.h"

#include <gtest/gtest.h>

namespace velquist {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"名前 \xF0\x9F\x93\xB7", "名前 \xF0\x9F\x93\xB7"},  // 3- and 4-byte sequences kept
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\x80\x80", "\uFFFD\uFFFD"},                      // lone continuation bytes
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // overlong 3-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE6\x97"
       "x",
       "\uFFFD"
       "x"},                       // truncated sequence: one replacement
      {"\xF0\x9F\x93", "\uFFFD"},  // truncated at the end
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
}

// Long ASCII runs are taken 32 and eight bytes at a time: a bad or multi-byte sequence on
// either side of such a boundary, or in the last few bytes, must still be seen.
TEST(Utf8, FindsEverySequenceAroundTheAsciiFastPath) {
  const std::string a15(15, 'a');
  const std::string a31(31, 'a');
  const struct {
    std::string in;
    std::string out;  // empty: the same as `in`
  } cases[] = {
      {a15 + a15, ""},
      {"aaaaaaa\xFF" + a15, "aaaaaaa\uFFFD" + a15},
      {"aaaaaaaa\xFF" + a15, "aaaaaaaa\uFFFD" + a15},
      {a15 + "\xE6\x97\xA5" + a15, ""},
      {a15 + "\xE6\x97" + a15, a15 + "\uFFFD" + a15},
      {a15 + "\xED\xA0\x80" + a15, a15 + "\uFFFD\uFFFD\uFFFD" + a15},
      {a15 + a15 + "\xC3", a15 + a15 + "\uFFFD"},
      {a15 + "\xF0\x9F\x93\xB7\x80" + a15, a15 + "\xF0\x9F\x93\xB7\uFFFD" + a15},
      {a31 + "\xFF" + a31 + a15, a31 + "\uFFFD" + a31 + a15},
      {a31 + "a\xFF" + a31 + a15, a31 + "a\uFFFD" + a31 + a15},
      {a31 + "\xE6\x97\xA5" + a31 + a31, ""},
      {a31 + a31 + "a" + a31 + "\xC3", a31 + a31 + "a" + a31 + "\uFFFD"},
  };
  for (const auto& c : cases) {
    const std::string& expected = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(to_utf8_lossy(c.in), expected) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.out.empty()) << c.in;
    std::string in_place = c.in;
    const char* const storage = in_place.data();
    replace_invalid_utf8(in_place);
    EXPECT_EQ(in_place, expected) << c.in;
    if (c.out.empty()) {
      EXPECT_EQ(in_place.data(), storage);  // valid text is never copied
    }
  }
}

}  // namespace
}  // namespace velquist
