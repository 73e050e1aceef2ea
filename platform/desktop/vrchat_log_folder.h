#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velquist {

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process's own environment.
EnvLookup process_environment();

// Where VRChat writes its output logs when no folder is configured: USERPROFILE (else HOME)
// + "AppData/LocalLow/VRChat/VRChat" when that folder exists; otherwise the same folder in
// the Proton prefix of VRChat's Steam app, looked for in the Steam roots under HOME (native,
// Flatpak and snap) and in the libraries each root lists; otherwise the USERPROFILE/HOME folder all the same (VRChat
// may not have run yet). Nothing when neither USERPROFILE nor HOME is set.
std::optional<std::filesystem::path> default_vrchat_log_folder(const EnvLookup& env);

}  // namespace velquist
