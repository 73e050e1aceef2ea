#pragma once

// Every process a benchmark started ends with it, however far below the benchmark it runs and
// whichever of its parents ended first: on a normal return, a failure, an exception that
// reaches main or ends the process, and SIGINT or SIGTERM. A benchmark that leaves Xvfb, a bus
// or the program with WebKit's processes behind spoils every later measurement on the machine.

#include <chrono>

namespace velquist::bench {

// One per benchmark process, made in main before anything is started and kept to its end.
class ProcessTreeEnd {
 public:
  // Makes the benchmark the reaper of orphans below it (a killed program's WebKit processes stay
  // its descendants), watches SIGINT and SIGTERM, and ends the tree before an uncaught exception
  // aborts the process.
  ProcessTreeEnd();
  ProcessTreeEnd(const ProcessTreeEnd&) = delete;
  ProcessTreeEnd& operator=(const ProcessTreeEnd&) = delete;
  // Ends every process still below the benchmark and reaps them.
  ~ProcessTreeEnd();
};

// The signal that asked the benchmark to stop (every process below it is then already told to
// end), or 0. A benchmark's loops stop when it is set.
int stop_signal();

// Asks every process below this one to end (SIGTERM, so Xvfb removes its socket and lock), kills
// those still running after `grace`, and with `reap` collects the ones that became this
// process's children. Returns once none runs, or a few seconds after the kill.
void end_descendants(std::chrono::milliseconds grace, bool reap);

}  // namespace velquist::bench
