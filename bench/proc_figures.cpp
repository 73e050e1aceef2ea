#include "bench/proc_figures.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velquist::bench {

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  const double ticks = std::stod(fields[14 - 3]) + std::stod(fields[15 - 3]);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

ProcessMemory process_memory(pid_t pid) {
  const std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
  const auto mb = [&status](const char* key) {
    return static_cast<double>(status_value(status, key)) / 1024;
  };
  const std::string rollup = read_all("/proc/" + std::to_string(pid) + "/smaps_rollup");
  return {mb("VmRSS"),
          mb("VmHWM"),
          mb("RssAnon"),
          mb("RssFile"),
          static_cast<double>(status_value(rollup, "Pss")) / 1024,
          static_cast<int>(status_value(status, "Threads"))};
}

std::map<pid_t, ThreadCounts> thread_counts(pid_t pid) {
  std::map<pid_t, ThreadCounts> threads;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream schedstat(read_all(task.path() / "schedstat"));
    std::uint64_t run_ns = 0, wait_ns = 0, slices = 0;
    if (!(schedstat >> run_ns >> wait_ns >> slices)) continue;
    const std::string status = read_all(task.path() / "status");
    threads[static_cast<pid_t>(std::stol(task.path().filename().string()))] = {
        slices, static_cast<double>(run_ns) / 1e9,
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
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t child = static_cast<pid_t>(std::stol(name));
    const auto fields = stat_fields_from_state(child);
    // Field 4 of proc(5): the parent's id.
    if (fields.size() < 2 || fields[4 - 3] != std::to_string(pid)) continue;
    std::string command = read_all(entry.path() / "cmdline");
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
    sum.rss_mb += memory.rss_mb;
    sum.anon_mb += memory.anon_mb;
    sum.proportional_mb += memory.proportional_mb;
    ++sum.processes;
  }
  return sum;
}

std::string load_average() {
  std::istringstream in(read_all("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace velquist::bench
