#include "platform/desktop/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <utility>

namespace velquist {
namespace {

// Far more than a desktop's own processes, far below the descriptors a process may hold.
constexpr std::size_t kMaxKeptFiles = 256;

// Reads from the start of an open file of /proc, up to and including `end` (or the whole
// file, or its first 4 KiB); nothing when it cannot be read. Stopping at `end` spares the read
// that would only find the file's end: a scan does this for every process on the machine.
std::optional<std::string> read_from_start(int fd, char end) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() >= sizeof buffer || text.find(end) != std::string::npos) break;
  }
  return text;
}

std::optional<std::string> read_proc_file(int dir, const std::string& name, char end) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = read_from_start(fd, end);
  ::close(fd);
  return text;
}

// The process id a /proc entry names, or -1.
long pid_of(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  return *end == '\0' ? pid : -1;
}

std::string base_of_first_argument(const std::string& cmdline) {
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  const std::size_t slash = argv0.find_last_of("/\\");
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

bool started_by_wine(const std::string& comm) { return comm.starts_with("wine"); }

// Whether the kernel marks the process as one of its own threads (PF_KTHREAD in the flags,
// the ninth field of its stat). An empty command line does not tell: a program shows one for
// a moment while it starts another.
bool is_kernel_thread(int dir, const std::string& pid) {
  constexpr unsigned long kKernelThread = 0x00200000;
  const std::optional<std::string> stat = read_proc_file(dir, pid + "/stat", '\n');
  const std::size_t name_end = stat ? stat->rfind(')') : std::string::npos;
  if (name_end == std::string::npos) return false;
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
  std::istringstream fields(stat->substr(name_end + 1));
  std::string skipped;
  for (int i = 0; i < 6; ++i) fields >> skipped;
  unsigned long flags = 0;
  return static_cast<bool>(fields >> flags) && (flags & kKernelThread) != 0;
}

}  // namespace

ProcessNameScan::ProcessNameScan(std::filesystem::path proc) : proc_(std::move(proc)) {}

ProcessNameScan::~ProcessNameScan() {
  for (auto& [pid, process] : known_) {
    if (process.comm_file >= 0) ::close(process.comm_file);
  }
}

// The short name, through the descriptor kept for it where there is one: a descriptor that no
// longer reads (its process ended) is given up and the name opened again.
std::string ProcessNameScan::read_comm(int dir, const std::string& pid, Known& process) {
  std::optional<std::string> comm;
  if (process.comm_file >= 0) {
    comm = read_from_start(process.comm_file, '\n');
    if (!comm) {
      ::close(std::exchange(process.comm_file, -1));
      --kept_files_;
    }
  }
  if (!comm && kept_files_ < kMaxKeptFiles) {
    const std::string name = pid + "/comm";
    process.comm_file = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (process.comm_file >= 0) {
      ++kept_files_;
      comm = read_from_start(process.comm_file, '\n');
    }
  } else if (!comm) {
    comm = read_proc_file(dir, pid + "/comm", '\n');
  }
  std::string text = comm.value_or("");
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

std::vector<std::string> ProcessNameScan::names() {
  std::vector<std::string> names;
  std::unordered_map<long, Known> now;
  DIR* dir = ::opendir(proc_.c_str());
  if (dir == nullptr) {
    for (auto& [pid, process] : known_) {
      if (process.comm_file >= 0) ::close(process.comm_file);
    }
    known_.clear();
    kept_files_ = 0;
    return names;
  }
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = pid_of(entry->d_name);
    if (pid < 0) continue;
    Known process;
    if (const auto seen = known_.find(pid); seen != known_.end()) {
      if (seen->second.entry == entry->d_ino) process = std::exchange(seen->second, Known{});
    }
    if (!process.kernel_thread || process.entry != entry->d_ino) {
      const std::string id = entry->d_name;
      std::string comm = read_comm(dir_fd, id, process);
      if (comm.empty() || started_by_wine(comm) || process.entry != entry->d_ino ||
          process.comm != comm || process.first_argument.empty()) {
        const std::optional<std::string> cmdline = read_proc_file(dir_fd, id + "/cmdline", '\0');
        process.first_argument = base_of_first_argument(cmdline.value_or(""));
        process.kernel_thread = cmdline && cmdline->empty() && is_kernel_thread(dir_fd, id);
        if (process.kernel_thread && process.comm_file >= 0) {
          ::close(std::exchange(process.comm_file, -1));
          --kept_files_;
        }
      }
      process.comm = std::move(comm);
      process.entry = entry->d_ino;
    }
    if (!process.comm.empty()) names.push_back(process.comm);
    if (!process.first_argument.empty()) names.push_back(process.first_argument);
    now.emplace(pid, std::move(process));
  }
  ::closedir(dir);
  // The processes gone since the last scan give their descriptors back.
  for (auto& [pid, process] : known_) {
    if (process.comm_file < 0) continue;
    ::close(process.comm_file);
    --kept_files_;
  }
  known_ = std::move(now);
  return names;
}

std::vector<std::string> running_process_names(const std::filesystem::path& proc) {
  return ProcessNameScan(proc).names();
}

}  // namespace velquist
