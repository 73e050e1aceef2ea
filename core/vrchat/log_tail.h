#pragma once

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
};

// The output log names a folder held when it was last listed, and how it looked then.
struct LogFolderListing {
  std::optional<LogFolderStamp> stamp = {};
  std::vector<std::string> names = {};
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
  bool started = false;
  // A log created at or after this time could not have been seen before: it is read fresh
  // from its start, and any other as its catch-up. The first read sets it to when it began;
  // whoever also looks for logs elsewhere moves it on. On the coarse clock the file system
  // stamps files with (`file_clock_now`).
  std::timespec fresh_from = {};
  LogFolderListing listing = {};
};

// Catch-up lines are lines a log may have held before the tool could see them: the first read
// of a log present at the first read, or of a log first seen later that was created before the
// cursor's `fresh_from`. Everything after is fresh. This is the file's word on its lines, for
// those whose own time stamp cannot tell (`LogWatchTimes`).
enum class LogLinesKind { CatchUp, Fresh };

// Receives complete lines in file order, a block at a time: one UTF-8 text each line of which
// ends in its line feed (bad bytes become U+FFFD); `next_log_line` walks them. One read hands
// on lines of one kind only.
using LogLinesSink = std::function<void(LogLinesKind kind, std::string_view lines)>;

// Now on the coarse clock the file system stamps files with.
std::timespec file_clock_now();

// Reads what VRChat added to its newest log (`newest_output_log`) into `sink`, in blocks small
// enough to stay in the processor's cache, at most 8 MiB a read; the rest waits for the next
// read. Another file (the folder may change between reads too) is read
// from its start: as its catch-up unless it was created at or after `fresh_from`. The same
// file reached by another name goes on where it stood. A file shorter than the offset is read
// again.
//
// The catch-up of a log above 8 MiB hands on only its last 8 MiB, preceded by the few older
// lines that still decide the presence (the last sign-in, world, room and quit before that
// window, found by searching backwards from its end only as far as needed). A catch-up that
// ends early (an error, or the sink throwing) leaves the rest of the log as it stood then
// unread for good, the line cut at its end included: the next read hands on only lines
// VRChat began after it.
//
// When nothing changed, a read costs a `stat` of the folder and one of each of its logs. The
// cursor is moved past each block before the sink sees it, so lines are never handed on twice
// by one cursor, even when the sink throws. `now` is what the clock says, for the choice of the
// log. Blocks on file I/O.
Result<void> read_new_log_lines(LogCursor& cursor, const LogLinesSink& sink,
                                const std::timespec& now = file_clock_now());

// The output log in `folder` VRChat wrote last: by its modification time, never by its name
// (VRChat names logs by its local clock, which goes back in autumn, with a time zone, or when a
// clock that ran ahead is corrected); of two written at once, the greater name. A folder that
// does not exist holds none. `listing` keeps the names the folder held: while it looks the same,
// it is not listed again, and the answer is under the name the folder is asked by now.
Result<std::optional<OutputLog>> newest_output_log(const std::filesystem::path& folder,
                                                   LogFolderListing& listing,
                                                   const std::timespec& now);

// Whether a log written at `a` was written later than one written at `b`, on a clock reading
// `now`. A time ahead of the clock was never written now (a leftover of a clock that ran fast,
// or of one since set back): it ranks below every time that is not, however far ahead.
bool written_later(const std::timespec& a, const std::timespec& b, const std::timespec& now);

// Whether `name` is one of VRChat's output log file names.
bool is_output_log_name(const std::string& name);

}  // namespace velquist
