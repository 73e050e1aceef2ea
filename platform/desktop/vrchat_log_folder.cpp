#include "platform/desktop/vrchat_log_folder.h"

#include <algorithm>
#include <cstdlib>

#include "base/file_text.h"
#include "platform/desktop/steam_library_list.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

const fs::path kLocalLowVrchat = fs::path("AppData") / "LocalLow" / "VRChat" / "VRChat";
constexpr std::string_view kVrchatApp = "438100";
// Proton keeps a Windows user "steamuser" in the prefix of each app.
const fs::path kProtonUser = fs::path("steamapps") / "compatdata" / std::string(kVrchatApp) /
                             "pfx" / "drive_c" / "users" / "steamuser";

// Far above the list of a Steam install with many libraries.
constexpr std::uint64_t kMaxLibraryListBytes = 1 << 20;

// The Steam roots under HOME: native (and the link Steam keeps to it), Flatpak and snap.
std::vector<fs::path> steam_roots(const fs::path& home) {
  return {
      home / ".steam" / "steam",
      home / ".local" / "share" / "Steam",
      home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
      home / "snap" / "steam" / "common" / ".local" / "share" / "Steam",
  };
}

fs::path library_list(const fs::path& root) { return root / "steamapps" / "libraryfolders.vdf"; }

// The libraries a Steam root lists in steamapps/libraryfolders.vdf.
std::vector<SteamLibrary> steam_libraries(const fs::path& root) {
  // Steam's file, read like one of the tool's own: a FIFO or a device in its place must not
  // hold the watcher or fill the memory.
  const auto text = read_file_text(library_list(root), kMaxLibraryListBytes);
  if (!text) return {};
  return parse_steam_library_list(*text);
}

void add_candidate(std::vector<VrchatLogFolderCandidate>& candidates, fs::path folder,
                   bool installed) {
  folder = folder.lexically_normal();
  const auto known = std::ranges::find(candidates, folder, &VrchatLogFolderCandidate::folder);
  if (known == candidates.end()) {
    candidates.push_back({std::move(folder), installed});
  } else {
    known->installed = known->installed || installed;
  }
}

}  // namespace

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<VrchatLogFolderCandidate> vrchat_log_folder_candidates(const EnvLookup& env) {
  const std::optional<std::string> home = env("HOME");
  std::optional<std::string> profile = env("USERPROFILE");
  if (!profile) profile = home;
  if (!profile) return {};
  std::vector<VrchatLogFolderCandidate> candidates;
  add_candidate(candidates, fs::path(*profile) / kLocalLowVrchat, false);
  if (!home) return candidates;
  for (const fs::path& root : steam_roots(*home)) {
    add_candidate(candidates, root / kProtonUser / kLocalLowVrchat, false);
    for (const SteamLibrary& library : steam_libraries(root)) {
      add_candidate(candidates, library.path / kProtonUser / kLocalLowVrchat,
                    std::ranges::find(library.apps, kVrchatApp) != library.apps.end());
    }
  }
  return candidates;
}

std::vector<std::optional<VrchatLogFolderList::ListStamp>> VrchatLogFolderList::list_stamps() {
  std::vector<std::optional<ListStamp>> stamps;
  const std::optional<std::string> home = env_("HOME");
  if (!home) return stamps;
  for (const fs::path& root : steam_roots(*home)) {
    struct stat st {};
    if (::stat(library_list(root).c_str(), &st) != 0) {
      stamps.emplace_back();
    } else {
      stamps.push_back(ListStamp{st.st_dev, st.st_ino, st.st_size, st.st_ctim});
    }
  }
  return stamps;
}

std::vector<VrchatLogFolderCandidate> VrchatLogFolderList::candidates() {
  const auto same = [](const std::optional<ListStamp>& a, const std::optional<ListStamp>& b) {
    if (!a || !b) return !a && !b;
    return a->device == b->device && a->inode == b->inode && a->size == b->size &&
           a->changed.tv_sec == b->changed.tv_sec && a->changed.tv_nsec == b->changed.tv_nsec;
  };
  // Taken before the lists are read: a list changed meanwhile differs from it next time.
  std::vector<std::optional<ListStamp>> stamps = list_stamps();
  if (!read_with_ || !std::ranges::equal(*read_with_, stamps, same)) {
    candidates_ = vrchat_log_folder_candidates(env_);
    read_with_ = std::move(stamps);
  }
  return candidates_;
}

}  // namespace velquist
