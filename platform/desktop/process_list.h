#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace velquist {

// The executable names of the running processes, scan after scan: each process's `comm` and
// the base name of its first argument, split at "/" and "\" (Wine and Proton processes show a
// Windows path there). Processes that end while the list is read are skipped.
//
// A scan is what a wake-up every few seconds pays in full, with the caches gone cold, so it
// reads as little as still sees every program start:
// - a short name through a descriptor kept open from one scan to the next (one read, in place
//   of an open, a read and a close), for up to 256 processes; the rest are opened each time;
// - a command line only for a process it has not seen under that name before (a new process,
//   or one that ran another program), for one without a short name or whose command line was
//   empty (a program shows one for a moment while it starts another), and at every scan for
//   the names Wine and Proton start a Windows program under ("wine…"), since they rewrite the
//   first argument while the program starts;
// - nothing at all for a kernel thread while its entry in the folder stays the same: it never
//   runs a program (what tells one is read once, where the command line is empty).
class ProcessNameScan {
 public:
  explicit ProcessNameScan(std::filesystem::path proc = "/proc");
  ProcessNameScan(const ProcessNameScan&) = delete;
  ProcessNameScan& operator=(const ProcessNameScan&) = delete;
  ~ProcessNameScan();

  std::vector<std::string> names();

 private:
  struct Known {
    ino_t entry = 0;  // the process's folder: another one under the same id is another process
    std::string comm;
    std::string first_argument;  // its base name
    bool kernel_thread = false;
    int comm_file = -1;  // kept open between scans, or -1
  };
  std::string read_comm(int dir, const std::string& pid, Known& process);

  std::filesystem::path proc_;
  std::unordered_map<long, Known> known_;  // by process id, from the last scan
  std::size_t kept_files_ = 0;
};

// One scan with nothing known yet: every command line is read.
std::vector<std::string> running_process_names(const std::filesystem::path& proc = "/proc");

}  // namespace velquist
