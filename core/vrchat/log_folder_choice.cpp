#include "core/vrchat/log_folder_choice.h"

#include <sys/stat.h>

#include <algorithm>

namespace velquist {
namespace {

namespace fs = std::filesystem;

bool later(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool same_time(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A candidate folder as the choice judges it: each folder once, whatever names reach it.
struct Folder {
  fs::path name;  // the first name that reaches it
  bool installed = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> id;  // none when it is no folder
};

std::vector<Folder> distinct_folders(const std::vector<VrchatLogFolderCandidate>& candidates) {
  std::vector<Folder> folders;
  for (const VrchatLogFolderCandidate& candidate : candidates) {
    struct stat st {};
    std::optional<std::pair<std::uint64_t, std::uint64_t>> id;
    if (::stat(candidate.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      id.emplace(st.st_dev, st.st_ino);
    }
    const auto same = id ? std::ranges::find(folders, id, &Folder::id) : folders.end();
    if (same != folders.end()) {
      same->installed = same->installed || candidate.installed;
    } else {
      folders.push_back({candidate.folder, candidate.installed, id});
    }
  }
  return folders;
}

}  // namespace

std::optional<fs::path> LogFolderChoice::choose(
    const std::vector<VrchatLogFolderCandidate>& candidates) {
  if (candidates.empty()) return std::nullopt;
  const std::timespec now = file_clock_now();
  const std::vector<Folder> folders = distinct_folders(candidates);
  decltype(listings_) listings;
  const Folder* newest_folder = nullptr;
  std::timespec newest_time{};
  for (const Folder& folder : folders) {
    if (!folder.id) continue;  // no folder, no log
    Listing& listing = listings[*folder.id];
    if (const auto known = listings_.find(*folder.id); known != listings_.end()) {
      listing = std::move(known->second);
    }
    // A folder that cannot be listed has no log to offer; it is looked at again next time.
    auto newest = newest_output_log(folder.name, listing.stamp, listing.newest);
    if (!newest) {
      listing = {};
      continue;
    }
    if (!*newest) {
      listing.newest.reset();
      continue;
    }
    struct stat st {};
    if (::stat((*newest)->c_str(), &st) != 0) {
      listing = {};  // gone since the listing: list again next time
      continue;
    }
    const LogFileId id{st.st_dev, st.st_ino, {}};
    if (!listing.newest || listing.newest_id != id ||
        listing.newest_size != static_cast<std::uint64_t>(st.st_size) ||
        !same_time(listing.newest_modified, st.st_mtim)) {
      // First seen, or written since: the time it was last written, never a time to come.
      listing.newest_written = later(st.st_mtim, now) ? now : st.st_mtim;
      listing.newest_id = id;
      listing.newest_size = static_cast<std::uint64_t>(st.st_size);
      listing.newest_modified = st.st_mtim;
    }
    listing.newest = std::move(*newest);
    if (newest_folder == nullptr || later(listing.newest_written, newest_time)) {
      newest_folder = &folder;
      newest_time = listing.newest_written;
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

}  // namespace velquist
