#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velquist {

// The executable names of the running processes: each process's `comm` and the base name of
// its first argument, split at "/" and "\" (Wine and Proton processes show a Windows path
// there). Processes that end while the list is read are skipped.
std::vector<std::string> running_process_names(const std::filesystem::path& proc = "/proc");

}  // namespace velquist
