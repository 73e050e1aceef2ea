#include "core/vrchat/log_folder_choice.h"

#include <sys/stat.h>

#include <algorithm>

namespace velquist {
namespace {

namespace fs = std::filesystem;

// A candidate folder as the choice judges it: each folder once, whatever names reach it.
struct Folder {
  fs::path name;  // the first name that reaches it
  bool installed = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> id;  // none when it is no folder
  std::optional<LogFolderStamp> stamp;
};

// How the folder named `name` looks now; none when it is no folder.
std::optional<LogFolderStamp> folder_stamp(const fs::path& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return LogFolderStamp{st.st_dev, st.st_ino, st.st_ctim};
}

std::vector<Folder> distinct_folders(const std::vector<VrchatLogFolderCandidate>& candidates) {
  std::vector<Folder> folders;
  for (const VrchatLogFolderCandidate& candidate : candidates) {
    const std::optional<LogFolderStamp> stamp = folder_stamp(candidate.folder);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> id;
    if (stamp) id.emplace(stamp->device, stamp->inode);
    const auto same = id ? std::ranges::find(folders, id, &Folder::id) : folders.end();
    if (same != folders.end()) {
      same->installed = same->installed || candidate.installed;
    } else {
      folders.push_back({candidate.folder, candidate.installed, id, stamp});
    }
  }
  return folders;
}

}  // namespace

std::optional<fs::path> LogFolderChoice::choose(
    const std::vector<VrchatLogFolderCandidate>& candidates, const std::timespec& now) {
  if (candidates.empty()) return std::nullopt;
  const std::vector<Folder> folders = distinct_folders(candidates);
  looked_.clear();
  for (const Folder& folder : folders) looked_.emplace_back(folder.name, folder.stamp);
  decltype(listings_) listings;
  const Folder* newest_folder = nullptr;
  std::timespec newest_time{};
  for (const Folder& folder : folders) {
    if (!folder.id) continue;  // no folder, no log
    LogFolderListing& listing = listings[*folder.id];
    if (const auto known = listings_.find(*folder.id); known != listings_.end()) {
      listing = std::move(known->second);
    }
    // A folder that cannot be listed has no log to offer; it is looked at again next time.
    auto newest = newest_output_log(folder.name, listing, now);
    if (!newest || !*newest) continue;
    if (newest_folder == nullptr || written_later((*newest)->written, newest_time, now)) {
      newest_folder = &folder;
      newest_time = (*newest)->written;
    }
  }
  listings_ = std::move(listings);
  if (newest_folder != nullptr) return newest_folder->name;
  const auto installed = std::ranges::find_if(folders, &Folder::installed);
  if (installed != folders.end()) return installed->name;
  const auto existing =
      std::ranges::find_if(folders, [](const Folder& f) { return f.id.has_value(); });
  return existing != folders.end() ? existing->name : folders.front().name;
}

bool LogFolderChoice::folders_changed() const {
  return std::ranges::any_of(looked_, [](const auto& looked) {
    return folder_stamp(looked.first) != looked.second;
  });
}

}  // namespace velquist
