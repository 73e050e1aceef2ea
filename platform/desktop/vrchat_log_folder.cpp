#include "platform/desktop/vrchat_log_folder.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/file_text.h"
#include "platform/desktop/steam_library_list.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

const fs::path kLocalLowVrchat = fs::path("AppData") / "LocalLow" / "VRChat" / "VRChat";
// VRChat's Steam app id is 438100; Proton keeps a Windows user "steamuser" in its prefix.
const fs::path kProtonUser =
    fs::path("steamapps") / "compatdata" / "438100" / "pfx" / "drive_c" / "users" / "steamuser";

// Far above the list of a Steam install with many libraries.
constexpr std::uint64_t kMaxLibraryListBytes = 1 << 20;

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The library folders a Steam root lists in steamapps/libraryfolders.vdf.
std::vector<fs::path> steam_libraries(const fs::path& root) {
  // Steam's file, read like one of the tool's own: a FIFO or a device in its place must not
  // hold the watcher or fill the memory.
  const auto text = read_file_text(root / "steamapps" / "libraryfolders.vdf", kMaxLibraryListBytes);
  if (!text) return {};
  return parse_steam_library_list(*text);
}

std::optional<fs::path> proton_log_folder(const fs::path& home) {
  const fs::path roots[] = {
      home / ".steam" / "steam",
      home / ".local" / "share" / "Steam",
      home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
      home / "snap" / "steam" / "common" / ".local" / "share" / "Steam",
  };
  for (const fs::path& root : roots) {
    std::vector<fs::path> libraries{root};
    for (fs::path& library : steam_libraries(root)) libraries.push_back(std::move(library));
    for (const fs::path& library : libraries) {
      fs::path folder = library / kProtonUser / kLocalLowVrchat;
      if (is_dir(folder)) return folder;
    }
  }
  return std::nullopt;
}

}  // namespace

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<fs::path> default_vrchat_log_folder(const EnvLookup& env) {
  const std::optional<std::string> home = env("HOME");
  std::optional<std::string> profile = env("USERPROFILE");
  if (!profile) profile = home;
  if (!profile) return std::nullopt;
  fs::path windows_style = fs::path(*profile) / kLocalLowVrchat;
  if (is_dir(windows_style)) return windows_style;
  if (home) {
    if (auto proton = proton_log_folder(*home)) return proton;
  }
  return windows_style;
}

}  // namespace velquist
