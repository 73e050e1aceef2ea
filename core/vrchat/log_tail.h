#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velquist {

// How the log folder looked when it was last listed: while it stays so (its status change
// time moves with every entry added, removed or renamed, and with its permissions), no log
// was added and the listing is not repeated.
struct LogFolderStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::timespec changed = {};

  bool operator==(const LogFolderStamp& other) const {
    return device == other.device && inode == other.inode &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The output logs a folder held when it was last listed, how it looked then, and when each log
// was last written as last looked at (none: gone since). An unchanged folder's logs are not all
// looked at again each time: see `newest_output_log`.
struct LogFolderListing {
  std::optional<LogFolderStamp> stamp = {};
  std::vector<std::string> names = {};
  std::vector<std::optional<std::timespec>> written = {};
  // The two logs written last, the newest first, as last looked at (indices into `names`).
  std::array<std::optional<std::size_t>, 2> leaders = {};
  std::uint32_t looks = 0;  // looks since every log was last looked at
};

// One of VRChat's output logs, and when it was last written.
struct OutputLog {
  std::filesystem::path path;
  std::timespec written = {};
};

// Which file a log is, whatever name leads to it: another name of its folder, or a rename,
// leaves it the same file, and a new file under an old name is another. Its birth time tells a
// new file apart that was given the inode of a deleted one (zero where the file system keeps
// none).
struct LogFileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::timespec born = {};

  bool operator==(const LogFileId& other) const {
    return device == other.device && inode == other.inode && born.tv_sec == other.born.tv_sec &&
           born.tv_nsec == other.born.tv_nsec;
  }
};

// How much of a log the tail has seen: every line that ends at or before `old_until` was in
// the file when the tail first looked at it, or has been handed on since.
struct LogMark {
  LogFileId id;
  std::uint64_t old_until = 0;
};

// Where the watcher stands in VRChat's newest output log, kept from one read to the next, so
// each read sees only what VRChat wrote since the last one.
struct LogCursor {
  std::filesystem::path folder;
  std::string carry = {};  // the start of a line VRChat has not finished yet
  // The log followed, as the folder was last looked at.
  std::optional<std::filesystem::path> file = {};
  // The file `offset` and `carry` belong to.
  std::optional<LogFileId> file_id = {};
  std::uint64_t offset = 0;  // bytes of the file read so far, those in `carry` included
  // The bytes from `offset` on finish a line whose start was never read: they are dropped up
  // to its line feed.
  bool in_cut_line = false;
  // The logs followed lately, the most recent last: a log followed again is read from its
  // start for the presence, and only what it grew by since it was last followed is fresh.
  // VRChat writes one log a run, so a few are all a day of play returns to.
  std::vector<LogMark> marks = {};
  LogFolderListing listing = {};
};

// How many logs the cursor keeps marks for; a log followed again after this many others is
// looked at as if for the first time (all of it old).
inline constexpr std::size_t kLogMarksKept = 16;

// Fresh lines are lines a log grew by while the tail watched it: completed after an earlier
// look at the same file. Catch-up lines were in the file at its first look (at the tool's
// start, a log VRChat began, a copy, a log found later in another folder) or are read again:
// they can rebuild the presence, never press the shutter. A file's first look cannot tell a
// log VRChat began a moment ago from an old one copied in (a copy is born now and dated now),
// so nothing it holds is fresh: what VRChat writes before the tail first looks at its new log
// (its start-up lines, within a pass) counts as old.
enum class LogLinesKind { CatchUp, Fresh };

// Receives complete lines in file order, a block at a time: one UTF-8 text each line of which
// ends in its line feed (bad bytes become U+FFFD); `next_log_line` walks them. A block holds
// lines of one kind; a log followed again hands on its catch-up before its fresh lines.
using LogLinesSink = std::function<void(LogLinesKind kind, std::string_view lines)>;

// Now on the coarse clock the file system stamps files with.
std::timespec file_clock_now();

// Reads what VRChat added to its newest log (`newest_output_log`) into `sink`, in blocks small
// enough to stay in the processor's cache, at most 8 MiB a read; the rest waits for the next
// read. Another file (the folder may change between reads too) is read from its start; the
// same file reached by another name goes on where it stood. A file shorter than the offset is
// read again, as at a first look.
//
// A catch-up of a log above 8 MiB hands on only its last 8 MiB, preceded by the few older
// lines that still decide the presence (the last sign-in, world, room and quit before that
// window, found by searching backwards from its end only as far as needed). A catch-up that
// ends early (an error, or the sink throwing) leaves the rest of the log's old part as it stood
// then unread for good, the line cut at its end included: the next read hands on only lines
// VRChat began after it.
//
// When nothing changed, a read costs a `stat` of the folder, of its two logs written last and
// of the log followed (see `newest_output_log`). The cursor is moved past each block before the
// sink sees it, so lines are never handed on twice by one cursor, even when the sink throws.
// `now` is what the clock says, for the choice of the log. Blocks on file I/O.
Result<void> read_new_log_lines(LogCursor& cursor, const LogLinesSink& sink,
                                const std::timespec& now = file_clock_now());

// The output log in `folder` VRChat wrote last: by its modification time, never by its name
// (VRChat names logs by its local clock, which goes back in autumn, with a time zone, or when a
// clock that ran ahead is corrected); of two written at once, the greater name. A folder that
// does not exist holds none. `listing` keeps the names the folder held and when each was last
// written: while the folder looks the same, it is not listed again, only its two logs written
// last are looked at again (VRChat writes one log; the other is the one it wrote before a copy
// or a leftover took the lead), and every log only at every `kFullLookEvery`th look. The answer
// is under the name the folder is asked by now.
Result<std::optional<OutputLog>> newest_output_log(const std::filesystem::path& folder,
                                                   LogFolderListing& listing,
                                                   const std::timespec& now);

// An unchanged folder's every log is looked at again this often (at the watcher's pace, every
// two minutes): a log written again without a new entry in the folder that had fallen behind
// two others (nothing VRChat does) is followed then.
inline constexpr std::uint32_t kFullLookEvery = 120;

// Whether a log written at `a` was written later than one written at `b`, on a clock reading
// `now`. A time ahead of the clock was never written now (a leftover of a clock that ran fast,
// or of one since set back): it ranks below every time that is not, however far ahead.
bool written_later(const std::timespec& a, const std::timespec& b, const std::timespec& now);

// Whether `name` is one of VRChat's output log file names.
bool is_output_log_name(const std::string& name);

}  // namespace velquist
