#include "core/diagnostics/diag_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"
#include "base/file_text.h"

namespace velquist {
namespace {

// The log file is process-wide and never cleared, so each case runs in a process of its own
// (ctest runs every test separately); the first case checks the state before set-up.
TEST(DiagLog, BeforeSetUpOnlyStandardError) {
  ASSERT_FALSE(log_file().has_value());
  testing::internal::CaptureStderr();
  log_line("[spout] テスト");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[spout] テスト\n");
}

TEST(DiagLog, ConcurrentWritersProduceWholeTimestampedLines) {
  const std::filesystem::path dir = test::make_temp_dir("log");
  const std::filesystem::path path = prepare_log_file(dir / "nested");
  EXPECT_EQ(path.filename(), "dual-recording.log");

  testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_line("writer " + std::to_string(t) + " line " + std::to_string(i) + " 録画");
    });
  }
  for (auto& w : writers) w.join();
  testing::internal::GetCapturedStderr();

  std::istringstream lines(read_file_text(path).value_or(""));
  const std::regex shape(R"(^[0-9]+ writer [0-3] line [0-9]+ 録画$)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, 800);
}

TEST(DiagLog, OversizedLogIsDeletedAndUnwritableFolderIsHarmless) {
  const std::filesystem::path dir = test::make_temp_dir("log");
  {
    std::ofstream big(dir / "dual-recording.log", std::ios::binary);
    big << std::string(1'000'001, 'x');
  }
  const std::filesystem::path path = prepare_log_file(dir);
  EXPECT_FALSE(std::filesystem::exists(path));

  {
    std::ofstream just_below(path, std::ios::binary);
    just_below << std::string(1'000'000, 'x');
  }
  prepare_log_file(dir);
  EXPECT_EQ(std::filesystem::file_size(path), 1'000'000u);

  // A log path inside a regular file cannot be opened: the line still reaches stderr.
  set_log_file(path / "impossible.log");
  testing::internal::CaptureStderr();
  log_line("still here");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here\n");
}

// A message carrying a device's or a library's text cannot start a line of its own, in the
// journal or in the file.
TEST(DiagLog, AMessageIsOneLineInTheJournalAndTheFile) {
  const std::filesystem::path path = prepare_log_file(test::make_temp_dir("log"));
  testing::internal::CaptureStderr();
  log_line("[rec] 失敗: bad\n1700000000 [rec] FAKE\r\x1b[2J");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[rec] 失敗: bad\\n1700000000 [rec] FAKE\\r\\x1B[2J\n");
  const std::regex shape(R"(^[0-9]+ \[rec\] 失敗: bad\\n1700000000 \[rec\] FAKE\\r\\x1B\[2J\n$)");
  EXPECT_TRUE(std::regex_match(read_file_text(path).value_or(""), shape))
      << read_file_text(path).value_or("");
}

// A FIFO put where the log file belongs is passed over at once: a line never waits for a
// reader that may not come, and still reaches the error output.
TEST(DiagLog, ALogReplacedByAFifoHoldsNoLine) {
  const std::filesystem::path log = test::make_temp_dir("log") / "dual-recording.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  prepare_log_file(log.parent_path());
  set_log_file(log);
  testing::internal::CaptureStderr();
  log_line("past the fifo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "past the fifo\n");
  EXPECT_TRUE(std::filesystem::is_fifo(log));
}

TEST(DiagLog, ALinkInTheLogsPlaceIsNotFollowed) {
  const std::filesystem::path dir = test::make_temp_dir("log");
  const std::filesystem::path target = dir / "someone-elses.txt";
  std::ofstream(target) << "theirs\n";
  const std::filesystem::path log = dir / "dual-recording.log";
  std::filesystem::create_symlink(target, log);
  prepare_log_file(dir);
  testing::internal::CaptureStderr();
  log_line("not through the link");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "not through the link\n");
  EXPECT_EQ(test::file_contents(target), "theirs\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log));
  // A dangling link must not make the tool create its target either.
  std::filesystem::remove(target);
  log_line("still not");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace velquist
