// Diagnostic lines a page or the service can repeat at will: each text at most once in the
// interval and the bound's lines in all, the counts of those left out said in later lines,
// long texts cut.
#include "base/diagnostic_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"

#include "tests/support/fake_clock.h"
#include "tests/support/own_process_figures.h"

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

// Every line out, and the counts it says: its own text's and the other lines'.
struct LineOut {
  std::string text;
  std::uint64_t own = 0;
  std::uint64_t others = 0;
};

std::vector<LineOut> lines_out(const std::string& written) {
  static const std::regex own(R"(（前回から同じ行を (\d+) 回省きました）)");
  static const std::regex others(R"(（ほかの行を (\d+) 行省きました）)");
  std::vector<LineOut> out;
  std::istringstream stream(written);
  for (std::string line; std::getline(stream, line);) {
    LineOut one;
    std::smatch match;
    if (std::regex_search(line, match, others)) {
      one.others = std::stoull(match[1]);
      line = match.prefix().str() + match.suffix().str();
    }
    if (std::regex_search(line, match, own)) {
      one.own = std::stoull(match[1]);
      line = match.prefix().str() + match.suffix().str();
    }
    one.text = line;
    out.push_back(one);
  }
  return out;
}

// A page can vary its texts at will (an error's cause): however many texts, at most the
// bound's lines go out in an interval, and every line left out is counted in a later line.
TEST(DiagnosticLines, ManyTextsInOneIntervalGiveTheBoundsLinesAndEveryOneLeftOutIsCounted) {
  test::FakeClock clock;
  DiagnosticLines lines(clock);
  testing::internal::CaptureStderr();
  constexpr int kTexts = 130;
  constexpr int kCycles = 5;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (int i = 0; i < kTexts; ++i) lines.write("text " + std::to_string(i));
  }
  const auto within = lines_out(testing::internal::GetCapturedStderr());
  ASSERT_EQ(within.size(), kLinesPerInterval);
  for (std::size_t i = 0; i < within.size(); ++i) {
    EXPECT_EQ(within[i].text, "text " + std::to_string(i));
  }

  // The next interval: the texts held back say their counts, the first line the others'.
  clock.advance(kLineRepeatInterval);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) lines.write("text " + std::to_string(i));
  const auto after = lines_out(testing::internal::GetCapturedStderr());
  ASSERT_EQ(after.size(), 20u);
  std::uint64_t counted = 0;
  for (const auto& line : after) counted += line.own + line.others;
  EXPECT_EQ(after[0].others, static_cast<std::uint64_t>((kTexts - 20) * kCycles));
  EXPECT_EQ(after[1].own, static_cast<std::uint64_t>(kCycles - 1));
  EXPECT_EQ(within.size() + counted, static_cast<std::size_t>(kTexts * kCycles));
}

// A text held back keeps its count until the count is said, however many texts come after
// it: those never held back make room first.
TEST(DiagnosticLines, AHeldBackTextAmongManyVaryingOnesKeepsItsCount) {
  test::FakeClock clock;
  DiagnosticLines lines(clock);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) lines.write("fixed");
  constexpr int kVarying = 640;
  const std::string padding(300, 'x');
  for (int i = 0; i < kVarying; ++i) {
    clock.advance(std::chrono::milliseconds(250));
    lines.write("varying " + std::to_string(i) + " " + padding);
  }
  clock.advance(kLineRepeatInterval);
  lines.write("fixed");
  const auto written = lines_out(testing::internal::GetCapturedStderr());
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.front().text, "fixed");
  EXPECT_EQ(written.back().text, "fixed");
  EXPECT_EQ(written.back().own, 2u);
  std::uint64_t varying = 0;
  for (std::size_t i = 1; i + 1 < written.size(); ++i) varying += 1 + written[i].own;
  for (const auto& line : written) varying += line.others;
  EXPECT_EQ(varying, static_cast<std::uint64_t>(kVarying));
}

// Texts holding line breaks and terminal sequences: each is one journal line, so the bound's
// lines are the journal's lines, and a long run of escapes is cut whole within the limit.
TEST(DiagnosticLines, EveryTextIsOneJournalLine) {
  test::FakeClock clock;
  DiagnosticLines lines(clock);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) {
    lines.write("failed " + std::to_string(i) + "\nFAKE startup-step 0.0 page loaded\r\x1b[2J");
  }
  clock.advance(kLineRepeatInterval);
  const std::string escapes(2000, '\x1b');
  lines.write(escapes);
  const auto written = lines_out(testing::internal::GetCapturedStderr());
  ASSERT_EQ(written.size(), kLinesPerInterval + 1);
  for (std::size_t i = 0; i < kLinesPerInterval; ++i) {
    EXPECT_EQ(written[i].text,
              "failed " + std::to_string(i) + "\\nFAKE startup-step 0.0 page loaded\\r\\x1B[2J");
  }
  const std::string& cut = written.back().text;
  EXPECT_LE(cut.size() + 1, kLineLimit);
  EXPECT_EQ(written.back().others, 80u);
  EXPECT_TRUE(cut.ends_with("\\x1B…（全 2000 バイト）")) << cut;
}

// An address of megabytes is cut in its line, its full length said, and never kept whole.
TEST(DiagnosticLines, LongTextsAreCutAndNotKept) {
  test::FakeClock clock;
  DiagnosticLines lines(clock);
  constexpr std::size_t kAddress = 4 * 1024 * 1024;
  // Three-byte characters, so the cut falls inside one.
  std::string path;
  while (path.size() < kAddress) path += "あ";
  std::vector<std::size_t> sizes;
  const std::size_t heap_before = test::heap_in_use();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 64; ++i) {
    clock.advance(kLineRepeatInterval);
    const std::string line =
        "ブラウザを開けませんでした: " + std::to_string(i) + " https://x.example/" + path;
    lines.write(line);
    sizes.push_back(line.size());
  }
  const std::size_t heap_after = test::heap_in_use();
  const auto written = lines_out(testing::internal::GetCapturedStderr());
  ASSERT_EQ(written.size(), 64u);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string& out = written[i].text;
    EXPECT_LE(out.size() + 1, kLineLimit);
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_TRUE(out.starts_with("ブラウザを開けませんでした: " + std::to_string(i) + " https://"));
    EXPECT_TRUE(out.ends_with("あ…（全 " + std::to_string(sizes[i]) + " バイト）")) << out;
  }
  EXPECT_LT(heap_after, heap_before + kRememberedBytes + 4096);
}

}  // namespace
}  // namespace velquist
