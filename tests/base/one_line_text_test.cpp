// A text from a service, a file or a page is one line in the journal: every byte that could
// start a line, move the cursor or hide what follows is shown as an escape.
#include "base/one_line_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist {
namespace {

using namespace std::string_literals;

TEST(OneLineText, ControlBytesAndInvalidUtf8AreShownEscaped) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"forged line", "\nFAKE startup-step 0.0 page loaded",
       "\\nFAKE startup-step 0.0 page loaded"},
      {"lone CR", "ok\rFAKE", "ok\\rFAKE"},
      {"CRLF and tab", "a\r\n\tb", "a\\r\\n\\tb"},
      {"ESC sequences", "\x1b[2J\x1b]0;title\x07x", "\\x1B[2J\\x1B]0;title\\x07x"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"invalid UTF-8", "a\xff\xc3(\xed\xa0\x80", "a\\xFF\\xC3(\\xED\\xA0\\x80"},
      {"truncated sequence at the end", "\xe3\x81", "\\xE3\\x81"},
      {"C1 CSI and NEL",
       "a\xc2\x9b"
       "31mb\xc2\x85",
       "a\\u{9B}31mb\\u{85}"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u{2028}b\\u{2029}"},
      {"backslash stays unambiguous", "C:\\n", "C:\\\\n"},
      {"text kept", "ログを読めませんでした: é ✓ 🙂",
       "ログを読めませんでした: é ✓ 🙂"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_line_text(c.text), c.shown);
  }
}

// A cut never leaves half an escape or half a character, and says how much it took.
TEST(OneLineText, ALimitEndsTheTextBeforeThePieceThatWouldPassIt) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string shown;
    std::size_t taken;
  } cases[] = {
      {"ab\ncd", 3, "ab", 2},    {"ab\ncd", 4, "ab\\n", 3}, {"a\x1b", 4, "a", 1},
      {"a\x1b", 5, "a\\x1B", 2}, {"aあ", 3, "a", 1},        {"aあ", 4, "aあ", 4},
      {"abc", 10, "abc", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    std::string out;
    EXPECT_EQ(append_one_line(out, c.text, c.limit), c.taken);
    EXPECT_EQ(out, c.shown);
  }
}

}  // namespace
}  // namespace velquist
