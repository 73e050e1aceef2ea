#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/vrchat/log_tail.h"
#include "platform/desktop/vrchat_log_folder.h"

namespace velquist {

// Which of the folders VRChat may write to belongs to the install in use, judged again each
// time it is asked: the folder whose newest output log was written last (an old Proton prefix
// left in one library keeps its log from long ago); with no log anywhere, the first folder of
// a library Steam lists VRChat under, else the first that exists, else the first.
//
// A folder reached by several names (Steam's own link to its root, a library whose compatdata
// is linked to another's) is one folder, under the first name that reaches it, listed as
// VRChat's install when any of its names is. A tie goes to the earlier folder.
//
// A folder's log is the one written last (`newest_output_log`), and folders are compared by
// when that log was last written, on the clock reading `now`: a time ahead of the clock never
// beats a log written now, at the first choice as at any later one, so a leftover dated ahead
// never holds the choice against the log VRChat writes. A folder is listed again only when its
// entries changed since the last time: when nothing changed, a choice costs a `stat` of each
// folder and of its two logs written last, however many old logs it holds (`newest_output_log`).
class LogFolderChoice {
 public:
  // Empty when `candidates` is.
  std::optional<std::filesystem::path> choose(
      const std::vector<VrchatLogFolderCandidate>& candidates,
      const std::timespec& now = file_clock_now());

  // Whether a folder the last choice looked at has appeared, gone, or had an entry added,
  // removed or renamed since: VRChat may have begun a log there, and choosing again follows it
  // within a pass wherever it is. Costs a `stat` of each folder.
  bool folders_changed() const;

 private:
  // The folders the last choice looked at, as they looked (none: no folder there).
  std::vector<std::pair<std::filesystem::path, std::optional<LogFolderStamp>>> looked_;
  // By the folder's device and inode.
  std::map<std::pair<std::uint64_t, std::uint64_t>, LogFolderListing> listings_;
};

}  // namespace velquist
