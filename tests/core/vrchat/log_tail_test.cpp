#include "core/vrchat/log_tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

void append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Reads once and hands back the text of the kind expected, failing on an error or on lines
// of the other kind.
std::string read(LogCursor& cursor, bool expect_catch_up = false) {
  LogRead r = read_new_log_lines(std::move(cursor));
  cursor = std::move(r.cursor);
  EXPECT_TRUE(r.lines.has_value()) << r.lines.error().full_text();
  if (!r.lines) return {};
  EXPECT_TRUE((expect_catch_up ? r.lines->fresh : r.lines->catch_up).empty());
  return expect_catch_up ? r.lines->catch_up : r.lines->fresh;
}

class LogTail : public testing::Test {
 protected:
  fs::path dir = test::make_temp_dir("logs");
  fs::path log = dir / "output_log_2024-05-01_21-00-00.txt";
  LogCursor cursor{dir};
};

TEST_F(LogTail, FirstReadOfALargeLogTakesOnlyTheLastEightMebibytesAsCatchUp) {
  std::string text;
  for (int i = 0; text.size() < 20u * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
  append(log, text);
  // The window starts inside a line; the first complete line after it comes first.
  const std::size_t window = text.size() - 8u * 1024 * 1024;
  const std::size_t first = text.find('\n', window) + 1;

  const std::string catch_up = read(cursor, true);
  EXPECT_TRUE(catch_up == text.substr(first)) << catch_up.size();  // 8 MiB: no dump
  EXPECT_EQ(cursor.offset, text.size());

  append(log, "after\n");
  EXPECT_EQ(read(cursor), "after\n");
  EXPECT_EQ(read(cursor), "");
}

TEST_F(LogTail, HalfWrittenLinesWaitInTheCarry) {
  append(log, "old\n");
  EXPECT_EQ(read(cursor, true), "old\n");
  append(log, "first ha");
  EXPECT_EQ(read(cursor), "");
  EXPECT_EQ(cursor.carry, "first ha");
  EXPECT_EQ(cursor.offset, 12u);
  append(log, "lf\r\nsecond\nthi");
  EXPECT_EQ(read(cursor), "first half\r\nsecond\n");
  EXPECT_EQ(cursor.carry, "thi");
  append(log, "rd\n");
  EXPECT_EQ(read(cursor), "third\n");
}

TEST_F(LogTail, AnEndlessLineIsDroppedPastOneMebibyte) {
  append(log, "");
  read(cursor, true);
  append(log, std::string(1024 * 1024, 'x'));
  read(cursor);
  EXPECT_EQ(cursor.carry.size(), 1024u * 1024);  // exactly the limit is kept
  append(log, "x");
  EXPECT_EQ(read(cursor), "");
  EXPECT_TRUE(cursor.carry.empty());
  append(log, "tail\n");
  EXPECT_EQ(read(cursor), "tail\n");
}

TEST_F(LogTail, InvalidUtf8BecomesReplacementCharacters) {
  append(log, "a\xFF" "b\xE3\x81\n");
  EXPECT_EQ(read(cursor, true), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\n");
}

TEST_F(LogTail, ANewerLogIsFollowedFromItsStartAndTheOldOneDropped) {
  append(log, "one\n");
  read(cursor, true);
  append(log, "unread\n");
  const fs::path newer = dir / "output_log_2024-05-02_08-00-00.txt";
  append(newer, "fresh start\n");
  EXPECT_EQ(read(cursor), "fresh start\n");
  EXPECT_EQ(cursor.file, newer);
  append(log, "more old\n");
  EXPECT_EQ(read(cursor), "");
}

TEST_F(LogTail, AShrunkLogIsReadAgainFromItsStart) {
  append(log, "a long first line\n");
  read(cursor, true);
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "new\n";
  EXPECT_EQ(read(cursor), "new\n");
}

TEST_F(LogTail, AMissingFolderHasNoLinesAndNoError) {
  cursor.folder = dir / "absent";
  EXPECT_EQ(read(cursor), "");
  EXPECT_TRUE(cursor.started);
  fs::create_directories(cursor.folder);
  append(cursor.folder / "output_log_x.txt", "later\n");
  EXPECT_EQ(read(cursor), "later\n");  // a log created after the start is fresh
}

TEST_F(LogTail, AFailedFirstReadStillEndsTheCatchUp) {
  fs::create_directories(dir / "output_log_z.txt");  // the newest candidate cannot be read
  LogRead r = read_new_log_lines(std::move(cursor));
  EXPECT_FALSE(r.lines.has_value());
  EXPECT_TRUE(r.cursor.started);
}

TEST_F(LogTail, AFifoOrADeviceUnderALogNameIsRefusedNotWaitedOn) {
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
  EXPECT_EQ(read(cursor, true), "start\n");
  const std::string row = std::string(1023, 'x') + '\n';
  std::string burst;
  for (int i = 0; i < 9 * 1024; ++i) burst += row;
  append(log, burst + "last\n");
  EXPECT_EQ(read(cursor).size(), 8u << 20);  // 8 MiB in one pass
  const std::string rest = read(cursor);
  EXPECT_EQ(rest.size(), (1u << 20) + 5);
  EXPECT_TRUE(rest.ends_with("x\nlast\n"));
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
  for (const auto& c : cases) EXPECT_EQ(is_output_log_name(c.name), c.accepted) << c.name;
}

TEST(OutputLogName, TheGreatestNameWinsAndOtherFilesAreIgnored) {
  const fs::path dir = test::make_temp_dir("logs");
  append(dir / "output_log_2024-05-01.txt", "older\n");
  append(dir / "output_log_2024-05-02.txt", "newest\n");
  append(dir / "output_log_\xFF.txt", "not utf-8\n");
  append(dir / "output_log_zzz.TXT", "upper case\n");
  LogCursor cursor{dir};
  EXPECT_EQ(read(cursor, true), "newest\n");
}

}  // namespace
}  // namespace velquist
