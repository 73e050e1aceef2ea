// The VRChat watcher's idle work, measured apart from the rest of the tool, in CPU time of
// this process: the process scan as the watcher repeats it (`ProcessNameScan`, the same
// object every fifth second) beside a scan that knows nothing (every command line read, as
// each scan did before), and a log read when nothing was added (`read_new_log_lines`, once a
// second). The scans see whatever runs on the machine: start extra processes to load it.
//
//   idle_pass_bench [rounds]

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/vrchat/log_tail.h"
#include "platform/desktop/process_list.h"

namespace {

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU microseconds per call of `work`, over `rounds` calls.
double per_call_us(int rounds, const std::function<void()>& work) {
  const double start = cpu_seconds();
  for (int i = 0; i < rounds; ++i) work();
  return (cpu_seconds() - start) * 1e6 / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::size_t processes = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    processes += entry.path().filename().string().find_first_not_of("0123456789") ==
                 std::string::npos;
  }

  velquist::ProcessNameScan scan;
  scan.names();  // the first scan reads every command line once
  std::size_t names = 0;
  const double kept = per_call_us(rounds, [&] { names += scan.names().size(); });
  const double fresh = per_call_us(rounds, [&] { names += velquist::running_process_names().size(); });

  const auto folder = std::filesystem::temp_directory_path() / "velquist-idle-pass-bench";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "output_log_2026-01-01_09-00-00.txt") << "2026.01.01 09:00:00 Log -  x\n";
  velquist::LogCursor cursor{folder};
  const velquist::LogLinesSink ignore = [](velquist::LogLinesKind, std::string_view) {};
  (void)velquist::read_new_log_lines(cursor, ignore);
  // A folder changed within the last two seconds is listed again on every read.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  (void)velquist::read_new_log_lines(cursor, ignore);
  const double read = per_call_us(rounds * 10, [&] { (void)velquist::read_new_log_lines(cursor, ignore); });
  std::filesystem::remove_all(folder);

  std::printf("processes on the machine: %zu (names per scan: %zu)\n", processes,
              names / (2 * static_cast<std::size_t>(rounds)));
  std::printf("%-52s %8.1f us, %.4f %% of a core at one scan per 5 s\n",
              "process scan, kept between scans (the watcher's)", kept, kept / 5e6 * 100);
  std::printf("%-52s %8.1f us, %.4f %% of a core at one scan per 5 s\n",
              "process scan, nothing known (every command line)", fresh, fresh / 5e6 * 100);
  std::printf("%-52s %8.1f us, %.4f %% of a core at one read per second\n",
              "log read, nothing added", read, read / 1e6 * 100);
}
