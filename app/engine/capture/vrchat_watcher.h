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
// end inside the pass); every fifth pass chooses the log folder again (VRChat may have moved
// to another install) and looks for the VRChat process. A log is read fresh from its start
// only when it was created since the previous choice; one seen later is caught up.
class VrchatWatcher {
 public:
  using ProcessNames = std::function<std::vector<std::string>()>;

  VrchatWatcher(std::shared_ptr<Engine> engine, LogFolderCandidates folders,
                ProcessNames process_names);

  // One pass, without the pause after it. Takes the engine lock only for single steps.
  void run_pass();

 private:
  void apply_catch_up(std::string_view text);
  void apply_fresh(std::string_view text);
  void check_process();
  void report_read(const Result<void>& read);

  std::shared_ptr<Engine> engine_;
  LogFolderCandidates folders_;
  LogFolderChoice folder_choice_;
  LogCursor cursor_;
  ProcessNames process_names_;
  std::uint32_t pass_ = 0;
  std::optional<std::string> read_error_;  // the failure said last, until a read succeeds
};

// The task body: runs a pass every second for the rest of the process's life. Ends at once
// when no folder can be determined.
void vrchat_watcher(std::shared_ptr<Engine> engine);

}  // namespace velquist
