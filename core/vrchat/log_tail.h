#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  // The newest log's name as the folder was last listed.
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
  std::optional<LogFolderStamp> folder_stamp = {};
};

// Catch-up lines are lines a log may have held before the tool could see them: the first read
// of a log present at the first read, or of a log first seen later that was created before the
// cursor's `fresh_from`. Everything after is fresh.
enum class LogLinesKind { CatchUp, Fresh };

// Receives complete lines in file order, a block at a time: one UTF-8 text each line of which
// ends in its line feed (bad bytes become U+FFFD); `next_log_line` walks them. One read hands
// on lines of one kind only.
using LogLinesSink = std::function<void(LogLinesKind kind, std::string_view lines)>;

// Reads what VRChat added to its newest log ("output_log_*.txt", the greatest name) into
// `sink`, in blocks small enough to stay in the processor's cache, at most 8 MiB a read; the
// rest waits for the next read. Another file (the folder may change between reads too) is read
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
// When nothing changed, a read costs a `stat` of the folder and one of the log. The cursor is
// moved past each block before the sink sees it, so lines are never handed on twice, even when
// the sink throws. Blocks on file I/O.
Result<void> read_new_log_lines(LogCursor& cursor, const LogLinesSink& sink);

// The newest output log in `folder` (the greatest name); a folder that does not exist holds
// none. `stamp` keeps how the folder looked when last listed: while it stays so, `known` is
// the answer (in `folder`, by whichever name it was listed) and the folder is not listed
// again.
Result<std::optional<std::filesystem::path>> newest_output_log(
    const std::filesystem::path& folder, std::optional<LogFolderStamp>& stamp,
    const std::optional<std::filesystem::path>& known);

// Now on the coarse clock the file system stamps files with.
std::timespec file_clock_now();

// Whether `name` is one of VRChat's output log file names.
bool is_output_log_name(const std::string& name);

}  // namespace velquist
