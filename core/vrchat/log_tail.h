#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace velquist {

// Where the watcher stands in VRChat's newest output log. It is moved into each read and
// handed back, so each pass sees only what VRChat wrote since the last one.
struct LogCursor {
  std::filesystem::path folder;
  std::string carry = {};  // the start of a line VRChat has not finished yet
  std::optional<std::filesystem::path> file = {};
  std::uint64_t offset = 0;  // bytes of `file` read so far, those in `carry` included
  bool started = false;
};

// The complete lines of one read, in file order, as one UTF-8 text each line of which ends in
// its line feed (bad bytes become U+FFFD); `next_log_line` walks them. At most one text is
// non-empty. Only the very first read yields catch-up lines: the log VRChat wrote before the
// tool started.
struct LogLines {
  std::string catch_up;
  std::string fresh;
};

struct LogRead {
  LogCursor cursor;
  Result<LogLines> lines;
};

// The candidate log files are "output_log_*.txt"; the newest is the greatest name. A file
// switch reads the new file from its start; a file shorter than the offset is read again; the
// first read takes at most the last 8 MiB. Blocks on file I/O.
LogRead read_new_log_lines(LogCursor cursor);

// Whether `name` is one of VRChat's output log file names.
bool is_output_log_name(const std::string& name);

}  // namespace velquist
