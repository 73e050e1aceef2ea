#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace velquist {

// The executable names of the running processes, scan after scan: each process's `comm` and
// the base name of its first argument, split at "/" and "\" (Wine and Proton processes show a
// Windows path there). Processes that end while the list is read are skipped.
//
// A scan reads every process's short name; a command line only for a process it has not seen
// under that name before (a new process, or one that ran another program), for one without a
// short name, and at every scan for the names Wine and Proton start a Windows program under
// ("wine…"), since they rewrite the first argument while the program starts.
class ProcessNameScan {
 public:
  explicit ProcessNameScan(std::filesystem::path proc = "/proc");

  std::vector<std::string> names();

 private:
  struct Known {
    std::string comm;
    std::string first_argument;  // its base name
  };
  std::filesystem::path proc_;
  std::unordered_map<long, Known> known_;  // by process id, from the last scan
};

// One scan with nothing known yet: every command line is read.
std::vector<std::string> running_process_names(const std::filesystem::path& proc = "/proc");

}  // namespace velquist
