#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "core/vrchat/log_tail.h"
#include "platform/desktop/vrchat_log_folder.h"

namespace velquist {

// Which of the folders VRChat may write to belongs to the install in use, judged again each
// time it is asked: the folder whose newest output log was written last (an old Proton prefix
// left in one library keeps its log from long ago); with no log anywhere, the first folder of
// a library Steam lists VRChat under, else the first that exists, else the first. A tie goes
// to the earlier folder, so two paths to one folder never take turns.
//
// A folder is listed again only when its entries changed since the last time, and a log's
// time is taken when it becomes its folder's newest: when nothing changed, a choice costs a
// `stat` of each folder. A log VRChat begins changes its folder, so a newer one is never
// missed; the time kept for a log VRChat still writes is older than its last line, which
// ranks it no lower than any log begun before that time.
class LogFolderChoice {
 public:
  // Empty when `candidates` is.
  std::optional<std::filesystem::path> choose(
      const std::vector<VrchatLogFolderCandidate>& candidates);

 private:
  struct Listing {
    std::optional<LogFolderStamp> stamp;
    std::optional<std::filesystem::path> newest;
    std::timespec newest_written = {};  // when `newest` became the newest
  };
  std::map<std::filesystem::path, Listing> listings_;
};

}  // namespace velquist
