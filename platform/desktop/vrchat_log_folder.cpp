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

// The libraries a Steam root lists in steamapps/libraryfolders.vdf.
std::vector<SteamLibrary> steam_libraries(const fs::path& root) {
  // Steam's file, read like one of the tool's own: a FIFO or a device in its place must not
  // hold the watcher or fill the memory.
  const auto text = read_file_text(root / "steamapps" / "libraryfolders.vdf", kMaxLibraryListBytes);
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
  const fs::path roots[] = {
      fs::path(*home) / ".steam" / "steam",
      fs::path(*home) / ".local" / "share" / "Steam",
      fs::path(*home) / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
      fs::path(*home) / "snap" / "steam" / "common" / ".local" / "share" / "Steam",
  };
  for (const fs::path& root : roots) {
    add_candidate(candidates, root / kProtonUser / kLocalLowVrchat, false);
    for (const SteamLibrary& library : steam_libraries(root)) {
      add_candidate(candidates, library.path / kProtonUser / kLocalLowVrchat,
                    std::ranges::find(library.apps, kVrchatApp) != library.apps.end());
    }
  }
  return candidates;
}

}  // namespace velquist
