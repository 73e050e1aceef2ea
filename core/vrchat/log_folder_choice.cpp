#include "core/vrchat/log_folder_choice.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace velquist {
namespace {

namespace fs = std::filesystem;

bool later(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

std::optional<fs::path> LogFolderChoice::choose(
    const std::vector<VrchatLogFolderCandidate>& candidates) {
  if (candidates.empty()) return std::nullopt;
  std::map<fs::path, Listing> listings;
  const VrchatLogFolderCandidate* newest_folder = nullptr;
  std::timespec newest_time{};
  for (const VrchatLogFolderCandidate& candidate : candidates) {
    Listing& listing = listings[candidate.folder];
    if (const auto known = listings_.find(candidate.folder); known != listings_.end()) {
      listing = std::move(known->second);
    }
    // A folder that cannot be listed has no log to offer; it is looked at again next time.
    auto newest = newest_output_log(candidate.folder, listing.stamp, listing.newest);
    if (!newest) {
      listing = {};
      continue;
    }
    if (!*newest) {
      listing.newest.reset();
      continue;
    }
    if (*newest != listing.newest) {
      struct stat st {};
      if (::stat((*newest)->c_str(), &st) != 0) {
        listing = {};  // gone since the listing: list again next time
        continue;
      }
      listing.newest = *newest;
      listing.newest_written = st.st_mtim;
    }
    if (newest_folder == nullptr || later(listing.newest_written, newest_time)) {
      newest_folder = &candidate;
      newest_time = listing.newest_written;
    }
  }
  listings_ = std::move(listings);
  if (newest_folder != nullptr) return newest_folder->folder;
  const auto installed = std::ranges::find_if(candidates, &VrchatLogFolderCandidate::installed);
  if (installed != candidates.end()) return installed->folder;
  const auto existing = std::ranges::find_if(
      candidates, [](const VrchatLogFolderCandidate& c) { return is_dir(c.folder); });
  return existing != candidates.end() ? existing->folder : candidates.front().folder;
}

}  // namespace velquist
