#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/state/engine.h"
#include "core/vrchat/log_folder_choice.h"
#include "core/vrchat/log_line_time.h"
#include "core/vrchat/log_tail.h"
#include "platform/desktop/vrchat_log_folder.h"

namespace velquist {

// Whether a process's executable name is VRChat's: "VRChat.exe", ASCII case ignored.
bool is_vrchat_executable(std::string_view name);

// The folders VRChat's output logs may be in, asked again at each choice of the folder.
using LogFolderCandidates = std::function<std::vector<VrchatLogFolderCandidate>()>;

// Where VRChat's output logs are looked for: the `log_dir` setting alone, else every folder
// an install of VRChat may write to. Nothing when none can be determined.
std::optional<LogFolderCandidates> log_folder_candidates(Engine& engine, EnvLookup env);

// Follows VRChat's log and process, one pass at a time: new log lines update the presence,
// sync the VRChat name and fire the shutter of an armed capture (the capture job runs to its
// end inside the pass); every fifth pass, and in any pass after a folder it looked at changed,
// it chooses the log folder again (VRChat may have moved to another install); every fifth pass
// it looks for the VRChat process. A line is new when the log grew by it
// while the tool watched (`LogLinesKind::Fresh`) and its stamp is within a time zone of the
// clock (`stamp_offset`): VRChat's zone is whatever its stamps show, never the tool's. Every
// other line (a log's first look: one VRChat wrote before the tool started, a copy, a move or
// a restore; a log read again from its start) only rebuilds the presence, so a screenshot line
// is a shutter once, however often and under whatever name it is read.
class VrchatWatcher {
 public:
  using ProcessNames = std::function<std::vector<std::string>()>;

  VrchatWatcher(std::shared_ptr<Engine> engine, LogFolderCandidates folders,
                ProcessNames process_names);

  // One pass, without the pause after it. Takes the engine lock only for single steps.
  void run_pass();

 private:
  void apply_lines(LogLinesKind kind, std::string_view text);
  bool is_new(LogLinesKind kind, std::string_view line);
  void apply_new(const LogEvent& event);
  void check_process();
  void report_read(const Result<void>& read);

  std::shared_ptr<Engine> engine_;
  LogFolderCandidates folders_;
  LogFolderChoice folder_choice_;
  LogCursor cursor_;
  bool caught_up_ = false;  // this pass applied old lines
  ProcessNames process_names_;
  std::uint32_t pass_ = 0;
  std::optional<std::string> read_error_;  // the failure said last, until a read succeeds
};

// The task body: runs a pass every second for the rest of the process's life. Ends at once
// when no folder can be determined.
void vrchat_watcher(std::shared_ptr<Engine> engine);

}  // namespace velquist
