#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velquist {

// Writes one diagnostic line of the core services, the message made one line by
// `one_line_text`: to standard error, and, once a log file is named, appended to it as
// "<unix seconds> <message>". Never fails.
void log_line(std::string_view message);

// Names the diagnostic log file for every later `log_line` (nothing clears it again).
void set_log_file(std::filesystem::path path);
std::optional<std::filesystem::path> log_file();

// Prepares "dual-recording.log" in `local_dir` for this run: creates the folder, deletes a
// log that has grown to 1,000,001 bytes or more (errors ignored), and names it as the log
// file. Returns its path.
std::filesystem::path prepare_log_file(const std::filesystem::path& local_dir);

}  // namespace velquist
