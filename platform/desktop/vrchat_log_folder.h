#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velquist {

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process's own environment.
EnvLookup process_environment();

// A folder VRChat may write its output logs to.
struct VrchatLogFolderCandidate {
  std::filesystem::path folder;
  // Steam's library list names VRChat's app in this folder's library: where VRChat is
  // installed now, whether or not it has run there yet.
  bool installed = false;

  bool operator==(const VrchatLogFolderCandidate&) const = default;
};

// Every folder VRChat may write its output logs to when no folder is configured, each path
// once: USERPROFILE (else HOME) + "AppData/LocalLow/VRChat/VRChat", then the same folder in the
// Proton prefix of VRChat's Steam app in each Steam root under HOME (native, Flatpak and snap)
// and in each library a root's `libraryfolders.vdf` lists, whether the folders exist or not.
// Names are not resolved: a folder reached through a link comes under each of its names.
// Empty when neither USERPROFILE nor HOME is set. Reads Steam's library lists each call.
std::vector<VrchatLogFolderCandidate> vrchat_log_folder_candidates(const EnvLookup& env);

// The same candidates asked for again and again: Steam's library lists are read again only
// when one of them changed, so when none did, asking costs a `stat` of each.
class VrchatLogFolderList {
 public:
  explicit VrchatLogFolderList(EnvLookup env) : env_(std::move(env)) {}

  std::vector<VrchatLogFolderCandidate> candidates();

 private:
  // How a library list looked: nothing when it was not there.
  struct ListStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    std::timespec changed;
  };
  std::vector<std::optional<ListStamp>> list_stamps();

  EnvLookup env_;
  std::optional<std::vector<std::optional<ListStamp>>> read_with_;
  std::vector<VrchatLogFolderCandidate> candidates_;
};

}  // namespace velquist
