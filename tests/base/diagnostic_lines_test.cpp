// Diagnostic lines a page can repeat at will: each text at most once in the interval, the
// count of those left out said the next time it goes out.
#include "base/diagnostic_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_clock.h"

namespace velquist {
namespace {

TEST(DiagnosticLines, EachTextAtMostOnceInTheIntervalThenWithTheCountLeftOut) {
  test::FakeClock clock;
  DiagnosticLines lines(clock);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) lines.write("a");
  lines.write("b");
  clock.advance(kLineRepeatInterval - std::chrono::milliseconds(1));
  lines.write("a");
  clock.advance(std::chrono::milliseconds(1));
  lines.write("a");
  lines.write("b");
  lines.write("a");
  clock.advance(kLineRepeatInterval);
  // Nothing left out since the last one: the text alone.
  lines.write("b");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "a\n"
            "b\n"
            "a（前回から同じ行を 1000 回省きました）\n"
            "b\n"
            "b\n");
}

// A page can vary a text (an error's cause): past the texts remembered, the oldest is
// forgotten, so a text is never held back by more than the remembered ones.
TEST(DiagnosticLines, RemembersABoundedNumberOfTexts) {
  test::FakeClock clock;
  DiagnosticLines lines(clock);
  testing::internal::CaptureStderr();
  lines.write("first");
  for (int i = 0; i < 200; ++i) {
    clock.advance(std::chrono::milliseconds(1));
    lines.write("varied " + std::to_string(i));
  }
  lines.write("first");
  lines.write("varied 199");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.substr(0, 6), "first\n");
  EXPECT_EQ(written.substr(written.size() - 6), "first\n");
  EXPECT_EQ(written.find("varied 199\nfirst"), written.size() - 17);
}

}  // namespace
}  // namespace velquist
