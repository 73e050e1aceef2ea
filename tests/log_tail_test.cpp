/*
 * Tests how the log tail follows the newest output log in a folder through a `LogCursor`. Each
 * call to `read_new_log_lines` consumes the cursor and returns it with the lines found. The
 * cursor's `offset`, `carry`, `file` and `started` fields carry state from one call to the next.
 * The first call's lines are catch-up and later calls' lines are fresh. The tests cover the 8 MiB
 * first-read window, half-written lines, the 1 MiB line limit, log rotation and shrinking, files
 * that are not regular, and which file names are chosen.
 */
#include "core/vrchat/log_tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Binary append mode creates the file if it is missing and keeps CR bytes as written.
void append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Reads once and hands back the lines of the kind expected, failing on an error or on lines
// of the other kind.
Lines read(LogCursor& cursor, bool expect_catch_up = false) {
  // The cursor is moved in and the returned one is stored back, so the next read continues from
  // where this one stopped.
  LogRead r = read_new_log_lines(std::move(cursor));
  cursor = std::move(r.cursor);
  EXPECT_TRUE(r.lines.has_value()) << r.lines.error().full_text();
  if (!r.lines) return {};
  // Lines of the kind not expected must be empty.
  EXPECT_TRUE((expect_catch_up ? r.lines->fresh : r.lines->catch_up).empty());
  return expect_catch_up ? r.lines->catch_up : r.lines->fresh;
}

class LogTail : public testing::Test {
 protected:
  // Each test gets its own temporary folder, so cursors never see another test's logs.
  fs::path dir = test::make_temp_dir("logs");
  fs::path log = dir / "output_log_2024-05-01_21-00-00.txt";
  LogCursor cursor{dir};
};

TEST_F(LogTail, FirstReadOfALargeLogTakesOnlyTheLastEightMebibytesAsCatchUp) {
  std::string text;
  // Builds a log of a little over 20 MiB, well past the 8 MiB first-read window.
  for (int i = 0; text.size() < 20u * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
  append(log, text);
  // The window starts inside a line; the first complete line after it comes first.
  const std::size_t window = text.size() - 8u * 1024 * 1024;
  // The window's start usually falls mid-line, so the expected first line begins after the next
  // newline.
  const std::size_t first = text.find('\n', window) + 1;
  const std::string first_line = text.substr(first, text.find('\n', first) - first);

  const Lines catch_up = read(cursor, true);
  ASSERT_FALSE(catch_up.empty());
  EXPECT_EQ(catch_up.front(), first_line);
  // The text ends with '\n', so searching back from size − 2 finds the break before the last line.
  // For "a\nbc\n" (size 5), rfind from 3 gives 1, and substr(2, 5 − 2 − 1) is "bc".
  EXPECT_EQ(catch_up.back(), text.substr(text.rfind('\n', text.size() - 2) + 1,
                                         text.size() - 2 - text.rfind('\n', text.size() - 2)));
  EXPECT_EQ(cursor.offset, text.size());

  append(log, "after\n");
  EXPECT_EQ(read(cursor), Lines{"after"});
  EXPECT_EQ(read(cursor), Lines{});
}

TEST_F(LogTail, HalfWrittenLinesWaitInTheCarry) {
  append(log, "old\n");
  EXPECT_EQ(read(cursor, true), Lines{"old"});
  append(log, "first ha");
  EXPECT_EQ(read(cursor), Lines{});
  EXPECT_EQ(cursor.carry, "first ha");
  // The offset is 12: 4 bytes of "old\n" plus 8 bytes of "first ha".
  EXPECT_EQ(cursor.offset, 12u);
  // The "\r\n" ending is removed along with the break, giving "first half".
  append(log, "lf\r\nsecond\nthi");
  EXPECT_EQ(read(cursor), (Lines{"first half", "second"}));
  append(log, "rd\n");
  EXPECT_EQ(read(cursor), Lines{"third"});
}

TEST_F(LogTail, AnEndlessLineIsDroppedPastOneMebibyte) {
  // Creates an empty log, so the first read is a catch-up with no lines.
  append(log, "");
  read(cursor, true);
  append(log, std::string(1024 * 1024, 'x'));
  read(cursor);
  EXPECT_EQ(cursor.carry.size(), 1024u * 1024);  // exactly the limit is kept
  append(log, "x");
  // One byte past the limit drops the whole carry without handing out any line.
  EXPECT_EQ(read(cursor), Lines{});
  EXPECT_TRUE(cursor.carry.empty());
  // After the drop, the next text appended starts a line of its own.
  append(log, "tail\n");
  EXPECT_EQ(read(cursor), Lines{"tail"});
}

TEST_F(LogTail, InvalidUtf8BecomesReplacementCharacters) {
  append(log, "a\xFF" "b\xE3\x81\n");
  // The stray 0xFF and the truncated three-byte sequence each become one U+FFFD.
  EXPECT_EQ(read(cursor, true), Lines{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD"});
}

TEST_F(LogTail, ANewerLogIsFollowedFromItsStartAndTheOldOneDropped) {
  append(log, "one\n");
  read(cursor, true);
  append(log, "unread\n");
  const fs::path newer = dir / "output_log_2024-05-02_08-00-00.txt";
  // The later date makes this the greatest name, so the cursor switches to it and reads it from
  // offset 0. The "unread" line left in the old log is never delivered.
  append(newer, "fresh start\n");
  EXPECT_EQ(read(cursor), Lines{"fresh start"});
  EXPECT_EQ(cursor.file, newer);
  append(log, "more old\n");
  EXPECT_EQ(read(cursor), Lines{});
}

TEST_F(LogTail, AShrunkLogIsReadAgainFromItsStart) {
  append(log, "a long first line\n");
  read(cursor, true);
  // The file is now shorter than the cursor's offset, which makes the reader start again at 0.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "new\n";
  EXPECT_EQ(read(cursor), Lines{"new"});
}

TEST_F(LogTail, AMissingFolderHasNoLinesAndNoError) {
  cursor.folder = dir / "absent";
  EXPECT_EQ(read(cursor), Lines{});
  // Even with no folder, the first read ends the catch-up. That is why the log created later comes
  // back as fresh lines.
  EXPECT_TRUE(cursor.started);
  fs::create_directories(cursor.folder);
  append(cursor.folder / "output_log_x.txt", "later\n");
  EXPECT_EQ(read(cursor), Lines{"later"});  // a log created after the start is fresh
}

TEST_F(LogTail, AFailedFirstReadStillEndsTheCatchUp) {
  // A directory named 'z' sorts after the dated log and so becomes the newest candidate.
  fs::create_directories(dir / "output_log_z.txt");  // the newest candidate cannot be read
  LogRead r = read_new_log_lines(std::move(cursor));
  EXPECT_FALSE(r.lines.has_value());
  // `started` is set even on failure, so the next successful read is treated as fresh.
  EXPECT_TRUE(r.cursor.started);
}

TEST_F(LogTail, AFifoOrADeviceUnderALogNameIsRefusedNotWaitedOn) {
  // Reading a FIFO would wait for a writer, and /dev/zero never ends. Both must be refused by the
  // type check instead.
  const std::function<void(const fs::path&)> plants[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
  };
  for (const auto& plant : plants) {
    LogCursor planted{test::make_temp_dir("logs")};
    plant(planted.folder / "output_log_z.txt");
    const LogRead r = read_new_log_lines(std::move(planted));
    ASSERT_FALSE(r.lines.has_value());
    EXPECT_NE(r.lines.error().full_text().find("not a regular file"), std::string::npos)
        << r.lines.error().full_text();
  }
}

TEST_F(LogTail, ABurstArrivesInBoundedSharesWithNothingLost) {
  append(log, "start\n");
  EXPECT_EQ(read(cursor, true), Lines{"start"});
  // Each row is 1024 bytes including its newline, so 9 × 1024 rows make 9 MiB.
  const std::string row = std::string(1023, 'x') + '\n';
  std::string burst;
  for (int i = 0; i < 9 * 1024; ++i) burst += row;
  append(log, burst + "last\n");
  // One pass stops at 8 MiB, which is 8192 rows. The remaining 1024 rows and "last" arrive on the
  // next read.
  EXPECT_EQ(read(cursor).size(), 8u * 1024);  // 8 MiB in one pass
  const Lines rest = read(cursor);
  ASSERT_EQ(rest.size(), 1024u + 1);
  EXPECT_EQ(rest.back(), "last");
}

TEST(OutputLogName, Table) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"output_log_2024-05-01_21-00-00.txt", true},
      {"output_log_.txt", true},
      {"output_log_x.TXT", false},
      {"output_log.txt", false},
      {"Output_log_x.txt", false},
      {"output_log_x.txt.bak", false},
      {"output_log_\xFF.txt", false},
  };
  // Names must start with a lowercase "output_log_", end with a lowercase ".txt", and be valid
  // UTF-8. An empty part in between is allowed.
  for (const auto& c : cases) EXPECT_EQ(is_output_log_name(c.name), c.accepted) << c.name;
}

TEST(OutputLogName, TheGreatestNameWinsAndOtherFilesAreIgnored) {
  const fs::path dir = test::make_temp_dir("logs");
  append(dir / "output_log_2024-05-01.txt", "older\n");
  append(dir / "output_log_2024-05-02.txt", "newest\n");
  // This name would sort after both dated names, but it is not valid UTF-8, so it is ignored. The
  // upper-case ".TXT" file below is ignored the same way.
  append(dir / "output_log_\xFF.txt", "not utf-8\n");
  append(dir / "output_log_zzz.TXT", "upper case\n");
  LogCursor cursor{dir};
  EXPECT_EQ(read(cursor, true), Lines{"newest"});
}

}  // namespace
}  // namespace velquist
