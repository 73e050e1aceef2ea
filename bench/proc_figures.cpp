#include "bench/proc_figures.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "base/file_text.h"

namespace velquist::bench {

namespace {

namespace fs = std::filesystem;

// The whole file, or nothing when it cannot be opened or a read fails. A process's files fail
// with ESRCH once it ends, even while open (libstdc++'s file streams would throw on that read):
// a process that ends is a reading skipped. Far above any /proc file read here.
std::optional<std::string> read_file(const fs::path& path) {
  auto text = read_file_text(path, 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string read_all(const fs::path& path) { return read_file(path).value_or(""); }

// The number `text` starts with, or nothing.
std::optional<std::int64_t> whole_number(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0) return std::nullopt;
  return value;
}

// The fields of /proc/<pid>/stat from the third (state) on: the command name before them may
// hold spaces and parentheses, so the text after its last ")" is taken.
std::vector<std::string> stat_fields_from_state(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos || after_name + 2 > stat.size()) return {};
  std::istringstream in(stat.substr(after_name + 2));
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// The number after "<key>:" in a status file, or 0.
std::uint64_t status_value(const std::string& status, const std::string& key) {
  const auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace

double process_cpu_seconds(pid_t pid) {
  // Fields 14 (utime) and 15 (stime) of proc(5), counted from 1.
  const auto fields = stat_fields_from_state(pid);
  if (fields.size() < 13) return 0;
  const auto user = whole_number(fields[14 - 3]);
  const auto system = whole_number(fields[15 - 3]);
  if (!user || !system) return 0;
  return static_cast<double>(*user + *system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<ProcessMemory> process_memory(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const auto status = read_file(folder + "/status");
  const auto rollup = read_file(folder + "/smaps_rollup");
  // A process that ended reads empty (or not at all) rather than as a process of no memory.
  if (!status || !rollup || status->find("\nVmRSS:") == std::string::npos) return std::nullopt;
  const auto mb = [&status](const char* key) {
    return static_cast<double>(status_value(*status, key)) / 1024;
  };
  return ProcessMemory{mb("VmRSS"),
                       mb("VmHWM"),
                       mb("RssAnon"),
                       mb("RssFile"),
                       static_cast<double>(status_value(*rollup, "Pss")) / 1024,
                       static_cast<int>(status_value(*status, "Threads"))};
}

bool process_running(pid_t pid) {
  const auto fields = stat_fields_from_state(pid);
  return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

std::map<pid_t, ThreadCounts> thread_counts(pid_t pid) {
  std::map<pid_t, ThreadCounts> threads;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path task = it->path();
    const auto tid = whole_number(task.filename().string());
    std::istringstream schedstat(read_all(task / "schedstat"));
    std::uint64_t run_ns = 0, wait_ns = 0, slices = 0;
    if (!tid || !(schedstat >> run_ns >> wait_ns >> slices)) continue;
    const std::string status = read_all(task / "status");
    threads[static_cast<pid_t>(*tid)] = {slices, static_cast<double>(run_ns) / 1e9,
                                         status_value(status, "voluntary_ctxt_switches") +
                                             status_value(status, "nonvoluntary_ctxt_switches")};
  }
  return threads;
}

ThreadCounts counted_between(const std::map<pid_t, ThreadCounts>& before,
                             const std::map<pid_t, ThreadCounts>& after) {
  ThreadCounts sum;
  for (const auto& [tid, now] : after) {
    const auto earlier = before.find(tid);
    const ThreadCounts then = earlier != before.end() ? earlier->second : ThreadCounts{};
    sum.timeslices += now.timeslices - then.timeslices;
    sum.run_seconds += now.run_seconds - then.run_seconds;
    sum.context_switches += now.context_switches - then.context_switches;
  }
  return sum;
}

std::vector<ChildProcessInfo> child_processes(pid_t pid) {
  std::vector<ChildProcessInfo> children;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto number = whole_number(name);
    if (!number || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t child = static_cast<pid_t>(*number);
    const auto fields = stat_fields_from_state(child);
    // Field 4 of proc(5): the parent's id.
    if (fields.size() < 2 || fields[4 - 3] != std::to_string(pid)) continue;
    std::string command = read_all(it->path() / "cmdline");
    command = command.substr(0, command.find('\0'));
    children.push_back({child, fs::path(command).filename().string()});
  }
  return children;
}

std::vector<pid_t> descendant_processes(pid_t pid) {
  std::vector<pid_t> all;
  for (const auto& child : child_processes(pid)) {
    all.push_back(child.pid);
    const auto below = descendant_processes(child.pid);
    all.insert(all.end(), below.begin(), below.end());
  }
  return all;
}

MemorySum memory_sum(const std::vector<pid_t>& pids) {
  MemorySum sum;
  for (const pid_t pid : pids) {
    const auto memory = process_memory(pid);
    if (!memory) continue;
    sum.rss_mb += memory->rss_mb;
    sum.anon_mb += memory->anon_mb;
    sum.proportional_mb += memory->proportional_mb;
    ++sum.processes;
  }
  return sum;
}

int usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) {
    return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  }
  return CPU_COUNT(&cores);
}

std::string load_average() {
  std::istringstream in(read_all("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace velquist::bench
