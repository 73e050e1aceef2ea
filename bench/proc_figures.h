#pragma once

// What /proc tells about a running process, for the benchmarks that measure a process they
// started: CPU time, memory, scheduling counts of its threads, its children, the machine's load.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velquist::bench {

// User plus system time of the process (all its threads), from /proc/<pid>/stat; 0 once it is
// gone.
double process_cpu_seconds(pid_t pid);

// Memory and threads from /proc/<pid>/status and smaps_rollup, in MiB; nothing once the process
// is gone (or a zombie), even when it ended halfway through the reading.
struct ProcessMemory {
  double rss_mb = 0;   // VmRSS
  double peak_mb = 0;  // VmHWM
  double anon_mb = 0;  // RssAnon: the process's own memory, not pages of mapped files
  double file_mb = 0;  // RssFile: pages of mapped files, shared libraries' code among them
  // Pss of smaps_rollup: every resident page divided by the number of processes sharing it
  double proportional_mb = 0;
  int threads = 0;
};
std::optional<ProcessMemory> process_memory(pid_t pid);

// Whether the process exists and has not ended (a zombie has).
bool process_running(pid_t pid);

// What one thread did since it started: the third field of its schedstat (times it was given
// the CPU, so every wake-up counts) with its run time, and its voluntary and involuntary
// context switches.
struct ThreadCounts {
  std::uint64_t timeslices = 0;
  double run_seconds = 0;
  std::uint64_t context_switches = 0;
};
// Every thread alive at the moment of reading (/proc/<pid>/task/*), by thread id.
std::map<pid_t, ThreadCounts> thread_counts(pid_t pid);
// The sum over threads of what they did between two readings: the difference for a thread in
// both, the whole count for a thread that started in between; a thread that ended in between
// is lost.
ThreadCounts counted_between(const std::map<pid_t, ThreadCounts>& before,
                             const std::map<pid_t, ThreadCounts>& after);

// The processes whose parent is `pid`, with the first word of their command line.
struct ChildProcessInfo {
  pid_t pid = 0;
  std::string name;
};
std::vector<ChildProcessInfo> child_processes(pid_t pid);

// Every process below `pid`: its children, their children and so on, each parent before its
// children.
std::vector<pid_t> descendant_processes(pid_t pid);

// VmRSS, own pages (RssAnon) and Pss summed over processes, in MiB; a process that is gone
// is left out, and not counted.
struct MemorySum {
  double rss_mb = 0;
  double anon_mb = 0;
  double proportional_mb = 0;
  int processes = 0;
};
MemorySum memory_sum(const std::vector<pid_t>& pids);

// The cores this process may run on (its affinity, as `taskset` sets it), not the machine's.
int usable_cores();

// "/proc/loadavg"'s first three figures, as one text: "1.20 0.98 0.75".
std::string load_average();

}  // namespace velquist::bench
