#include "core/vrchat/log_tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/vrchat/log_parser.h"
#include "tests/support/broken_reads.h"
#include "tests/support/permission_bits_hold.h"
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
  const LogLinesKind expected = expect_catch_up ? LogLinesKind::CatchUp : LogLinesKind::Fresh;
  std::string text;
  const Result<void> r = read_new_log_lines(cursor, [&](LogLinesKind kind, std::string_view lines) {
    EXPECT_EQ(kind, expected);
    EXPECT_TRUE(lines.ends_with('\n'));
    text += lines;
  });
  EXPECT_TRUE(r.has_value()) << r.error().full_text();
  return text;
}

const LogLinesSink kIgnore = [](LogLinesKind, std::string_view) {};

// Reads once and hands back the catch-up text and the fresh text, failing on an error or on a
// catch-up line after a fresh one.
std::pair<std::string, std::string> read_both(LogCursor& cursor) {
  std::pair<std::string, std::string> text;
  const Result<void> r = read_new_log_lines(cursor, [&](LogLinesKind kind, std::string_view lines) {
    if (kind == LogLinesKind::CatchUp) {
      EXPECT_TRUE(text.second.empty()) << "a catch-up line after a fresh one";
      text.first += lines;
    } else {
      text.second += lines;
    }
  });
  EXPECT_TRUE(r.has_value()) << r.error().full_text();
  return text;
}

// `path` last written `age` before `now`.
void written_at(const fs::path& path, const std::timespec& now, std::chrono::seconds age) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(now.tv_sec) - age)));
}

std::optional<fs::path> newest_log_in(const fs::path& folder) {
  LogFolderListing listing;
  const auto newest = newest_output_log(folder, listing, file_clock_now()).value();
  return newest ? std::optional(newest->path) : std::nullopt;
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
  append(log,
         "a\xFF"
         "b\xE3\x81\n");
  EXPECT_EQ(read(cursor, true),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\n");
}

// A newer log's first look cannot tell VRChat's new log from a copy: what it holds is old, what
// it grows by is fresh.
TEST_F(LogTail, ANewerLogIsFollowedFromItsStartAndTheOldOneDropped) {
  append(log, "one\n");
  read(cursor, true);
  append(log, "unread\n");
  const fs::path newer = dir / "output_log_2024-05-02_08-00-00.txt";
  append(newer, "first look\n");
  EXPECT_EQ(read(cursor, true), "first look\n");
  EXPECT_EQ(cursor.file, newer);
  append(newer, "more\n");
  EXPECT_EQ(read(cursor), "more\n");
}

// The log followed is known by what it is: the same file under another name goes on where
// it stood, and another file under its name is read from its start, as a first look.
TEST_F(LogTail, TheFollowedLogIsKnownByWhatItIsNotByItsName) {
  const struct {
    const char* name;
    std::function<void(LogCursor&, const fs::path& log)> change;
    std::string read;
    bool first_look;
  } cases[] = {
      {"its folder reached by another name",
       [](LogCursor& c, const fs::path&) {
         const fs::path alias = c.folder.parent_path() / "alias";
         fs::create_directory_symlink(c.folder, alias);
         c.folder = alias;
       },
       "new\n", false},
      {"renamed to a newer name",
       [](LogCursor&, const fs::path& log) {
         fs::rename(log, log.parent_path() / "output_log_2024-05-02_08-00-00.txt");
       },
       "new\n", false},
      {"another file put in its place",
       [](LogCursor&, const fs::path& log) {
         append(log.parent_path() / "replacing", "a longer first line\n");
         fs::rename(log.parent_path() / "replacing", log);
       },
       "a longer first line\nnew\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = test::make_temp_dir("logs") / "VRChat";
    fs::create_directories(folder);
    const fs::path first = folder / log.filename();
    append(first, "old\n");
    LogCursor followed{folder};
    EXPECT_EQ(read(followed, true), "old\n");
    c.change(followed, first);
    const fs::path newest = *newest_log_in(followed.folder);
    append(newest, "new\n");
    EXPECT_EQ(read(followed, c.first_look), c.read);
    append(newest, "later\n");
    EXPECT_EQ(read(followed), "later\n");
  }
}

// A folder unchanged since it was listed answers with the log it held, under the name it is
// asked by now: the name it was listed by may be gone.
TEST_F(LogTail, AnUnchangedFolderAnswersUnderTheNameAskedBy) {
  append(log, "one\n");
  const fs::path alias = dir.parent_path() / (dir.filename().string() + "-alias");
  fs::create_directory_symlink(dir, alias);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  LogFolderListing listing{LogFolderStamp{st.st_dev, st.st_ino, st.st_ctim},
                           {log.filename().string()}};
  const auto newest = newest_output_log(alias, listing, file_clock_now()).value();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->path, alias / log.filename());
  EXPECT_TRUE(listing.stamp.has_value());
}

// Written over (`cp` onto the log): what it holds now is a first look.
TEST_F(LogTail, AShrunkLogIsReadAgainFromItsStart) {
  append(log, "a long first line\n");
  read(cursor, true);
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "new\n";
  EXPECT_EQ(read(cursor, true), "new\n");
  append(log, "grown\n");
  EXPECT_EQ(read(cursor), "grown\n");
}

TEST_F(LogTail, AMissingFolderHasNoLinesAndNoError) {
  cursor.folder = dir / "absent";
  EXPECT_EQ(read(cursor), "");
  fs::create_directories(cursor.folder);
  append(cursor.folder / "output_log_x.txt", "start\n");
  EXPECT_EQ(read(cursor, true), "start\n");
  append(cursor.folder / "output_log_x.txt", "later\n");
  EXPECT_EQ(read(cursor), "later\n");
}

TEST_F(LogTail, AFifoOrADeviceUnderALogNameIsRefusedNotWaitedOn) {
  const std::function<void(const fs::path&)> plants[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
  };
  for (const auto& plant : plants) {
    LogCursor planted{test::make_temp_dir("logs")};
    plant(planted.folder / "output_log_z.txt");
    const Result<void> r = read_new_log_lines(planted, kIgnore);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().full_text().find("not a regular file"), std::string::npos)
        << r.error().full_text();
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

// VRChat's log, followed again after a copy took the lead for a while, is read from its start
// for the presence; only what it grew by since it was left is fresh, the line it was left
// inside included, however many lines it held.
TEST_F(LogTail, ALogFollowedAgainIsFreshOnlyForWhatItGrewBy) {
  using std::chrono::seconds;
  const std::timespec now = file_clock_now();
  append(log, "old\n");
  written_at(log, now, seconds(30));
  EXPECT_EQ(read(cursor, true), "old\n");
  append(log, "one\nha");
  written_at(log, now, seconds(20));
  EXPECT_EQ(read(cursor), "one\n");
  const fs::path copy = dir / "output_log_2024-04-01_10-00-00.txt";
  append(copy, "copied\n");
  written_at(copy, now, seconds(10));
  EXPECT_EQ(read(cursor, true), "copied\n");
  append(log, "lf\ntwo\n");
  written_at(log, now, seconds(0));
  const auto [catch_up, fresh] = read_both(cursor);
  EXPECT_EQ(catch_up, "old\none\n");
  EXPECT_EQ(fresh, "half\ntwo\n");
  append(log, "three\n");
  EXPECT_EQ(read(cursor), "three\n");
}

// What a log says about VRChat, line after line from its start.
VrchatPresence presence_of(std::string_view text) {
  VrchatPresence presence;
  while (const auto line = next_log_line(text)) {
    if (auto event = parse_log_line(*line)) apply_log_event(presence, *event);
  }
  return presence;
}

std::string event_line(std::string_view message) {
  return "2024.05.01 21:00:00 Log        -  " + std::string(message) + "\r\n";
}

// Chatter lines holding exactly `bytes` bytes.
std::string chatter(std::size_t bytes) {
  const std::string row = event_line("[Behaviour] Initialized PlayerAPI \"Someone\" is remote");
  std::string text;
  while (bytes - text.size() > 2 * row.size()) text += row;
  const std::size_t rest = bytes - text.size();
  text += std::string(rest / 2 - 1, 'a') + '\n' + std::string(rest - rest / 2 - 1, 'b') + '\n';
  return text;
}

// The catch-up of a log above 8 MiB gives the presence the whole log gives, however far back
// what decides it lies; older lines come only as far as needed, before the window's own.
TEST_F(LogTail, TheCatchUpOfALargeLogGivesThePresenceOfTheWholeLog) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string user = "User Authenticated: Alice (usr_0123abcd-4567-89ef-abcd-0123456789ab)";
  const std::string other = "User Authenticated: Bob (usr_99999999-4567-89ef-abcd-0123456789ab)";
  const std::string join = "[Behaviour] Joining wrld_4432ea9b-729c-46e3-8eaf-846aa0a37fdd:1~x";
  const std::string room = "[Behaviour] Entering Room: The Great Pug";
  const std::string left = "[Behaviour] OnLeftRoom";
  const std::string quit = "VRCApplication: OnApplicationQuit at 12.5";
  const std::string shot = "[VRC Camera] Took screenshot to: C:\\x.png";
  // Each case: lines placed at byte offsets of a 9 MiB log, whose last 8 MiB (from 1 MiB on)
  // are the window; chatter fills the gaps.
  const struct {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> lines;  // (offset, message)
  } cases[] = {
      {"sign-in at the head, a join in the middle",
       {{100, user}, {9 * kMiB / 2, join}, {9 * kMiB / 2 + 500, room}, {5 * kMiB, shot}}},
      {"world and room before the window",
       {{100, user}, {600 * 1024, join}, {600 * 1024 + 300, room}, {700 * 1024, shot}}},
      {"the window leaves the room",
       {{100, user}, {100 * 1024, join}, {200 * 1024, room}, {5 * kMiB, left}}},
      {"the window names a new room", {{0, join}, {300, room}, {5 * kMiB, room + " II"}}},
      {"the window joins after a quit before it",
       {{100, user}, {300 * 1024, quit}, {2 * kMiB, join}}},
      {"a quit before the window", {{100, user}, {300 * 1024, join}, {500 * 1024, quit}}},
      {"the later of two sign-ins", {{100, user}, {500 * 1024, join}, {700 * 1024, other}}},
      {"only the head", {{0, user}}},
      {"nothing at all", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t kSize = 9 * kMiB;
    std::string text;
    for (const auto& [at, message] : c.lines) {
      if (at > text.size() + 200) text += chatter(at - text.size());
      text += event_line(message);
    }
    text += chatter(kSize - text.size());
    fs::remove(log);
    append(log, text);
    LogCursor fresh_cursor{dir};

    const std::string catch_up = read(fresh_cursor, true);
    EXPECT_EQ(presence_of(catch_up), presence_of(text));
    EXPECT_LT(catch_up.size(), 8 * kMiB + 1024);
    EXPECT_EQ(fresh_cursor.offset, text.size());
  }
}

// The backwards search takes a sign-in in either form, the later one deciding.
TEST_F(LogTail, TheCatchUpOfALargeLogFindsTheSignInInEitherForm) {
  const std::string alice = "User Authenticated: Alice (usr_0123abcd-4567-89ef-abcd-0123456789ab)";
  const std::string bob = "User Authenticated: Bob (8JoV9XEdpo)";
  const struct {
    const char* name;
    std::string head;   // near the log's start
    std::string later;  // still before the window
    std::optional<std::string> user;
  } cases[] = {
      {"only the Behaviour form, at the head", "[Behaviour] " + alice, "", "Alice"},
      {"Behaviour form after the plain one", alice, "[Behaviour] " + bob, "Bob"},
      {"plain form after the Behaviour one", "[Behaviour] " + bob, alice, "Alice"},
      {"a Behaviour form that fails its checks", alice, "[Behaviour] " + bob + " x", "Alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = chatter(1000) + event_line(c.head) + chatter(300 * 1024);
    if (!c.later.empty()) text += event_line(c.later);
    text += chatter(9 * 1024 * 1024 - text.size());
    fs::remove(log);
    append(log, text);
    LogCursor fresh_cursor{dir};
    EXPECT_EQ(presence_of(read(fresh_cursor, true)).display_name, c.user);
  }
}

// An event line cut by the window's start, or by a block of the backwards search, is found
// whole.
TEST_F(LogTail, ALineAcrossTheWindowsStartStillDecides) {
  const std::string join =
      event_line("[Behaviour] Joining wrld_4432ea9b-729c-46e3-8eaf-846aa0a37fdd");
  for (const std::size_t cut : {std::size_t{1}, join.size() / 2, join.size() - 1}) {
    const std::string head = chatter(300 * 1024 - cut);  // across a 256 KiB search block too
    const std::string text = head + join + chatter(8 * 1024 * 1024 - join.size() + cut);
    fs::remove(log);
    append(log, text);
    LogCursor fresh_cursor{dir};
    const std::string catch_up = read(fresh_cursor, true);
    EXPECT_EQ(presence_of(catch_up).world_id, "wrld_4432ea9b-729c-46e3-8eaf-846aa0a37fdd") << cut;
  }
}

// A catch-up cut short by a read error, or by the sink throwing, leaves what it did not hand
// on behind as old: the next read starts with the first line VRChat began after the
// catch-up's start.
TEST_F(LogTail, ACatchUpEndedEarlyHandsNothingOldOnAsFresh) {
  std::string rows;  // several of the catch-up's blocks
  for (int i = 0; rows.size() < 300 * 1024; ++i) rows += "old " + std::to_string(i) + "\n";
  const std::string large =
      event_line("User Authenticated: Alice (8JoV9XEdpo)") + chatter(9 * 1024 * 1024);
  enum class End { ReadError, Throw };
  const struct {
    const char* name;
    End end;
    std::string old;       // the log when the tool starts
    std::string appended;  // what VRChat writes after
    std::string fresh;     // what the next read hands on
  } cases[] = {
      {"old log ends with its line", End::ReadError, rows, "new 1\nnew 2\n", "new 1\nnew 2\n"},
      {"old log ends inside a line", End::ReadError, rows + "old half", " and its end\nnew\n",
       "new\n"},
      {"a large log, failing after the search", End::ReadError, large, "new\n", "new\n"},
      {"the sink throws", End::Throw, rows + "old half", "\nnew\n", "new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    append(log, c.old);
    LogCursor fresh_cursor{dir};
    std::size_t handed_on = 0;
    const LogLinesSink sink = [&](LogLinesKind kind, std::string_view lines) {
      EXPECT_EQ(kind, LogLinesKind::CatchUp);
      EXPECT_LT(lines.size(), 128u * 1024);
      if (handed_on++ > 0) return;
      if (c.end == End::Throw) throw std::runtime_error("sink failed");
      EXPECT_EQ(test::break_open_reads(log), 1);
    };
    if (c.end == End::Throw) {
      EXPECT_THROW((void)read_new_log_lines(fresh_cursor, sink), std::runtime_error);
    } else {
      const Result<void> failed = read_new_log_lines(fresh_cursor, sink);
      ASSERT_FALSE(failed.has_value());
      EXPECT_NE(failed.error().full_text().find("を読めません"), std::string::npos);
    }
    EXPECT_EQ(handed_on, 1u);

    append(log, c.appended);
    const std::string fresh = read(fresh_cursor);
    EXPECT_TRUE(fresh == c.fresh) << fresh.size() << " bytes: " << fresh.substr(0, 30);  // no dump
    append(log, "later\n");
    EXPECT_EQ(read(fresh_cursor), "later\n");
  }
}

// One read while `unreadable` (the log or its folder) has no rights, failing for `reason`;
// the rights are back after it.
void read_fails_without_read_right(LogCursor& cursor, const fs::path& unreadable,
                                   std::string_view reason) {
  const fs::perms rights = fs::status(unreadable).permissions();
  fs::permissions(unreadable, fs::perms::none, fs::perm_options::replace);
  {
    // As root, the missing read right counts only without the override.
    const test::PermissionBitsHold permission_bits;
    ASSERT_TRUE(permission_bits.holding());
    const Result<void> failed = read_new_log_lines(cursor, kIgnore);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().full_text().find(reason), std::string::npos);
  }
  fs::permissions(unreadable, rights, fs::perm_options::replace);
}

// The same when the log could not even be opened for the catch-up: once it can, only what
// was written since is fresh.
TEST_F(LogTail, ACatchUpThatCouldNotOpenTheLogHandsNothingOldOnAsFresh) {
  append(log, "old 1\nold 2\nold ha");
  read_fails_without_read_right(cursor, log, "を開けません");
  append(log, "lf\nnew\n");
  EXPECT_EQ(read(cursor), "new\n");
  append(log, "later\n");
  EXPECT_EQ(read(cursor), "later\n");
}

// However the first read found no log (a listing error, no folder yet, no log yet), a log seen
// later is a first look: what it holds is old, what it grows by while watched is fresh.
TEST(LogFirstSeenLater, ItsFirstLookIsOldItsGrowthFresh) {
  enum class Way { ListingError, FolderAppearsLater, VrchatStartsLater };
  const struct {
    const char* name;
    Way way;
  } cases[] = {
      {"the folder could not be listed at the first read", Way::ListingError},
      {"the folder appears later holding an older log", Way::FolderAppearsLater},
      {"VRChat starts after the tool", Way::VrchatStartsLater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = test::make_temp_dir("logs");
    const fs::path folder = parent / "VRChat";
    const fs::path log = folder / "output_log_2024-05-01_21-00-00.txt";
    LogCursor cursor{folder};
    if (c.way == Way::ListingError) {
      fs::create_directories(folder);
      append(log, "old\n");
      read_fails_without_read_right(cursor, folder, "を一覧できません");
    } else if (c.way == Way::FolderAppearsLater) {
      fs::create_directories(parent / "mounted");
      append(parent / "mounted" / log.filename(), "old\n");
      EXPECT_EQ(read(cursor, true), "");
      fs::rename(parent / "mounted", folder);
    } else {
      fs::create_directories(folder);
      EXPECT_EQ(read(cursor, true), "");
      append(log, "old\n");
    }
    EXPECT_EQ(read(cursor, true), "old\n");
    append(log, "new\n");
    EXPECT_EQ(read(cursor), "new\n");
  }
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

TEST(OutputLogName, OtherFilesAreIgnored) {
  const fs::path dir = test::make_temp_dir("logs");
  append(dir / "output_log_2024-05-01.txt", "log\n");
  append(dir / "output_log_\xFF.txt", "not utf-8\n");
  append(dir / "output_log_zzz.TXT", "upper case\n");
  LogCursor cursor{dir};
  EXPECT_EQ(read(cursor, true), "log\n");
}

// The log followed is the one VRChat wrote last, whatever its name: VRChat names its logs by
// its local clock, which goes back. A time ahead of the clock was not written now.
TEST(NewestOutputLog, TheLogWrittenLastWinsNotTheGreatestName) {
  using std::chrono::seconds;
  const std::timespec now = file_clock_now();
  const struct {
    const char* name;
    seconds earlier_named;  // when the log named earlier was last written, from now
    seconds later_named;
    const char* chosen;
  } cases[] = {
      {"the log named earlier is written now", seconds(0), seconds(-1800), "earlier"},
      {"the log named later is written now", seconds(-1800), seconds(0), "later"},
      {"the log named later is dated an hour ahead", seconds(-60), seconds(3600), "earlier"},
      {"both dated ahead: the later time", seconds(7200), seconds(3600), "earlier"},
      {"written at the same time: the greater name", seconds(-5), seconds(-5), "later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test::make_temp_dir("logs");
    const fs::path earlier = dir / "output_log_2026-12-16_08-30-00.txt";
    const fs::path later = dir / "output_log_2026-12-16_09-00-00.txt";
    const auto written = [&](const fs::path& log, seconds offset) {
      append(log, "x\n");
      fs::last_write_time(log, std::chrono::file_clock::from_sys(
                                   std::chrono::sys_seconds(seconds(now.tv_sec) + offset)));
    };
    written(earlier, c.earlier_named);
    written(later, c.later_named);
    LogFolderListing listing;
    const auto newest = newest_output_log(dir, listing, now).value();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->path, std::string(c.chosen) == "earlier" ? earlier : later);
  }
}

// An unchanged folder's logs are not all looked at again each time: only the two written last
// (VRChat's, and the one it wrote before a copy took the lead), and every log at every
// `kFullLookEvery`th look.
TEST(NewestOutputLog, AnUnchangedFolderLooksAgainOnlyAtItsTwoLogsWrittenLast) {
  using std::chrono::seconds;
  const std::timespec now = file_clock_now();
  const fs::path dir = test::make_temp_dir("logs");
  const fs::path leftover = dir / "output_log_2026-12-14_09-00-00.txt";
  const fs::path before = dir / "output_log_2026-12-15_09-00-00.txt";
  const fs::path copy = dir / "output_log_2026-12-16_09-00-00.txt";
  for (const auto& [log, age] :
       {std::pair{leftover, 300}, std::pair{before, 200}, std::pair{copy, 100}}) {
    append(log, "x\n");
    written_at(log, now, seconds(age));
  }
  // The folder as listed a while ago (its own time is too recent to be trusted yet).
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  LogFolderListing listing{LogFolderStamp{st.st_dev, st.st_ino, st.st_ctim},
                           {leftover.filename().string(), before.filename().string(),
                            copy.filename().string()}};
  const auto newest = [&] { return newest_output_log(dir, listing, now).value().value().path; };
  EXPECT_EQ(newest(), copy);
  written_at(before, now, seconds(50));
  EXPECT_EQ(newest(), before);
  written_at(leftover, now, seconds(10));
  for (std::uint32_t look = 2; look < kFullLookEvery; ++look) ASSERT_EQ(newest(), before) << look;
  EXPECT_EQ(newest(), leftover);
}

}  // namespace
}  // namespace velquist
