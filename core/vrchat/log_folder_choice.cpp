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
    listing.newest = newest ? *newest : std::nullopt;
    if (!listing.newest) continue;
    struct stat st {};
    if (::stat(listing.newest->c_str(), &st) != 0) {
      listing = {};  // gone since the listing: list again next time
      continue;
    }
    if (newest_folder == nullptr || later(st.st_mtim, newest_time)) {
      newest_folder = &candidate;
      newest_time = st.st_mtim;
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
