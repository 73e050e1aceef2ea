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
// A log's time is its modification time, taken when it is first seen and again whenever it
// has grown or changed since; a time ahead of the clock counts as the time it was taken. So a
// leftover dated ahead keeps the time it was first seen, and the log VRChat writes overtakes it
// at the next choice. A folder is listed again only when its entries changed since the last
// time: when nothing changed, a choice costs a `stat` of each folder and of each folder's
// newest log.
class LogFolderChoice {
 public:
  // Empty when `candidates` is.
  std::optional<std::filesystem::path> choose(
      const std::vector<VrchatLogFolderCandidate>& candidates);

 private:
  struct Listing {
    std::optional<LogFolderStamp> stamp;
    std::optional<std::filesystem::path> newest;
    // How the newest log looked when its time was taken.
    LogFileId newest_id;
    std::uint64_t newest_size = 0;
    std::timespec newest_modified = {};
    std::timespec newest_written = {};
  };
  // By the folder's device and inode.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Listing> listings_;
};

}  // namespace velquist
