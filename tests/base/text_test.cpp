/*
 * Checks that replace_all scans left to right, skips past each inserted replacement, and returns
 * how many replacements it made.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist {
namespace {

TEST(ReplaceAllTest, ReplacesEveryOccurrenceLeftToRightButNeverInsideAReplacement) {
  struct Case {
    std::string text;
    std::string from;
    std::string to;
    std::string expected;
    std::size_t count;
  };
  // "aaa" with "aa" gives one match, because matches do not overlap and the leftover "a" is too
  // short. Empty text yields zero replacements.
  const Case cases[] = {
      {"/link/abc?x=/link/abc", "/link/abc", "/link/***", "/link/***?x=/link/***", 2},
      {"nothing here", "abc", "x", "nothing here", 0},
      // A replacement holding what it replaces is not searched again.
      {"aa", "a", "aa", "aaaa", 2},
      {"aaa", "aa", "b", "ba", 1},
      {"", "a", "b", "", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(replace_all(text, c.from, c.to), c.count) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace velquist
