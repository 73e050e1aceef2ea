#include "platform/desktop/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace velquist {
namespace {

// The start of a small file of /proc, up to and including `end` (or the whole file, or its
// first 4 KiB); empty when it cannot be read. Stopping at `end` spares the read that would only
// find the file's end: a scan does this for every process on the machine.
std::string read_proc_file(int dir, const std::string& name, char end) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() >= sizeof buffer || text.find(end) != std::string::npos) break;
  }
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

}  // namespace

ProcessNameScan::ProcessNameScan(std::filesystem::path proc) : proc_(std::move(proc)) {}

std::vector<std::string> ProcessNameScan::names() {
  std::vector<std::string> names;
  std::unordered_map<long, Known> now;
  DIR* dir = ::opendir(proc_.c_str());
  if (dir == nullptr) {
    known_.clear();
    return names;
  }
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = pid_of(entry->d_name);
    if (pid < 0) continue;
    const std::string prefix = std::string(entry->d_name) + "/";
    std::string comm = read_proc_file(dir_fd, prefix + "comm", '\n');
    if (comm.ends_with('\n')) comm.pop_back();

    Known process;
    const auto seen = known_.find(pid);
    if (!comm.empty() && !started_by_wine(comm) && seen != known_.end() &&
        seen->second.comm == comm) {
      process = std::move(seen->second);
    } else {
      process.comm = comm;
      process.first_argument = base_of_first_argument(read_proc_file(dir_fd, prefix + "cmdline", '\0'));
    }
    if (!process.comm.empty()) names.push_back(process.comm);
    if (!process.first_argument.empty()) names.push_back(process.first_argument);
    now.emplace(pid, std::move(process));
  }
  ::closedir(dir);
  known_ = std::move(now);
  return names;
}

std::vector<std::string> running_process_names(const std::filesystem::path& proc) {
  return ProcessNameScan(proc).names();
}

}  // namespace velquist
