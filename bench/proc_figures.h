#pragma once

// What /proc tells about a running process, for the benchmarks that measure a process they
// started: CPU time, memory, scheduling counts of its threads, its children, the machine's load.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velquist::bench {

// User plus system time of the process (all its threads), from /proc/<pid>/stat; 0 once it is
// gone.
double process_cpu_seconds(pid_t pid);

// Memory and threads from /proc/<pid>/status, in MiB.
struct ProcessMemory {
  double rss_mb = 0;   // VmRSS
  double peak_mb = 0;  // VmHWM
  int threads = 0;
};
ProcessMemory process_memory(pid_t pid);

// Sums over the threads alive at the moment of reading (/proc/<pid>/task/*): the third field
// of schedstat (times a thread was given the CPU, so every wake-up counts) with its run time,
// and the voluntary and involuntary context switches of status. Counts of threads that ended
// between two readings are lost.
struct ThreadCounts {
  std::uint64_t timeslices = 0;
  double run_seconds = 0;
  std::uint64_t context_switches = 0;
  int threads = 0;
};
ThreadCounts thread_counts(pid_t pid);

// The processes whose parent is `pid`, with the first word of their command line.
struct ChildProcessInfo {
  pid_t pid = 0;
  std::string name;
};
std::vector<ChildProcessInfo> child_processes(pid_t pid);

// "/proc/loadavg"'s first three figures, as one text: "1.20 0.98 0.75".
std::string load_average();

}  // namespace velquist::bench
