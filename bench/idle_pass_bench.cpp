// The VRChat watcher's idle work, measured as the watcher pays it, in CPU time of the thread
// doing it: a pass every second reads the log (nothing added), and every fifth pass chooses
// the log folder again and scans the processes, each after seconds of sleep, with the caches
// gone cold. A user's Steam layout stands in for the log folders (a leftover Proton prefix in
// the main library, VRChat in a second one); the scans see whatever runs on the machine:
// start extra processes to load it. The same scan back to back, with warm caches, is shown
// for comparison only: the watcher never scans that way. Beside the layout, the log read of a
// log folder set by `log_dir` holding 0, 500 and 3,000 old logs (a player's years of VRChat),
// each with its own cursor, read in the same passes (left out of the watcher thread's figure).
//
//   idle_pass_bench [scans]      (default 24: two minutes)

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core/vrchat/log_folder_choice.h"
#include "core/vrchat/log_tail.h"
#include "platform/desktop/process_list.h"
#include "platform/desktop/vrchat_log_folder.h"

namespace {

namespace fs = std::filesystem;

double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// CPU microseconds `work` took on this thread.
double cpu_us(const std::function<void()>& work) {
  const double start = thread_cpu_us();
  work();
  return thread_cpu_us() - start;
}

struct Costs {
  std::vector<double> us;
  void add(double value) { us.push_back(value); }
  double mean() const { return std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size()); }
  double median() const {
    std::vector<double> sorted = us;
    std::ranges::sort(sorted);
    return sorted[sorted.size() / 2];
  }
  double max() const { return *std::ranges::max_element(us); }
};

void print(const char* what, const Costs& costs, double period_s) {
  std::printf("%-44s mean %8.1f us, median %8.1f, max %8.1f: %.4f %% of a core at one per %g s\n",
              what, costs.mean(), costs.median(), costs.max(), costs.mean() / (period_s * 1e4),
              period_s);
}

fs::path proton_logs(const fs::path& library) {
  return library / "steamapps/compatdata/438100/pfx/drive_c/users/steamuser/AppData/LocalLow/VRChat/VRChat";
}

void write_log(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  std::ofstream(folder / name) << "2026.01.01 09:00:00 Log        -  x\n";
}

// A folder of `count` old logs, last written a day apart going back from yesterday.
fs::path old_logs(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const auto yesterday = std::chrono::system_clock::now() - std::chrono::days(1);
  for (int i = 0; i < count; ++i) {
    const auto written = yesterday - std::chrono::days(i);
    const std::string name = "output_log_" + std::to_string(100000 + i) + ".txt";
    write_log(folder, name);
    fs::last_write_time(folder / name, std::chrono::file_clock::from_sys(written));
  }
  return folder;
}

struct SizedFolder {
  int count;
  velquist::LogCursor cursor;
  Costs costs = {};
};

}  // namespace

int main(int argc, char** argv) {
  const int scans = argc > 1 ? std::atoi(argv[1]) : 24;
  if (scans <= 0) {
    std::fprintf(stderr, "usage: idle_pass_bench [scans]\n");
    return 2;
  }
  std::size_t processes = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    processes += entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos;
  }

  const fs::path home = fs::temp_directory_path() / "velquist-idle-pass-bench";
  const fs::path main_library = home / ".local/share/Steam";
  const fs::path second_library = home / "games/SteamLibrary";
  fs::create_directories(main_library / "steamapps");
  std::ofstream(main_library / "steamapps/libraryfolders.vdf")
      << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << main_library.string()
      << "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"29000\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n"
      << "\t\t\"path\"\t\t\"" << second_library.string()
      << "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"438100\"\t\t\"9000000\"\n\t\t}\n\t}\n}\n";
  write_log(proton_logs(main_library), "output_log_2025-03-10_21-00-00.txt");
  fs::last_write_time(proton_logs(main_library) / "output_log_2025-03-10_21-00-00.txt",
                      fs::file_time_type::clock::now() - std::chrono::days(280));
  write_log(proton_logs(second_library), "output_log_2026-01-01_09-00-00.txt");
  const velquist::EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    return std::nullopt;
  };

  std::vector<SizedFolder> sized;
  for (const int count : {0, 500, 3000}) {
    sized.push_back({count, {old_logs(home / ("logs-" + std::to_string(count)), count)}});
  }
  // The folders were just written: their times settle before the passes begin.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  velquist::ProcessNameScan scan;
  velquist::VrchatLogFolderList folders(env);
  velquist::LogFolderChoice choice;
  velquist::LogCursor cursor{};
  const velquist::LogLinesSink ignore = [](velquist::LogLinesKind, std::string_view) {};
  std::size_t names = 0;
  Costs scan_costs, choice_costs, read_costs;
  double beside = 0;  // the sized folders' reads, apart from the watcher's own
  const double start = thread_cpu_us();
  const auto started = std::chrono::steady_clock::now();
  // The watcher's passes: each one, then a second's sleep.
  for (int pass = 0; pass < scans * 5; ++pass) {
    if (pass % 5 == 0) {
      const double chosen = cpu_us([&] {
        if (auto folder = choice.choose(folders.candidates())) {
          cursor.folder = std::move(*folder);
        }
      });
      const double scanned = cpu_us([&] { names += scan.names().size(); });
      // The first scan reads every command line once; the watcher pays it once.
      if (pass > 0) {
        choice_costs.add(chosen);
        scan_costs.add(scanned);
      }
    }
    // The first reads catch up and list the folder again while its time is recent.
    const double read = cpu_us([&] { (void)velquist::read_new_log_lines(cursor, ignore); });
    if (pass >= 5) read_costs.add(read);
    for (SizedFolder& folder : sized) {
      const double sized_read =
          cpu_us([&] { (void)velquist::read_new_log_lines(folder.cursor, ignore); });
      beside += sized_read;
      if (pass >= 5) folder.costs.add(sized_read);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const double span_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double total = thread_cpu_us() - start - beside;

  Costs warm;
  for (int i = 0; i < 50; ++i) warm.add(cpu_us([&] { names += scan.names().size(); }));
  fs::remove_all(home);

  std::printf("processes on the machine: %zu (names per scan: %zu); %d scans over %.0f s\n",
              processes, names / (static_cast<std::size_t>(scans) + 50), scans, span_s);
  print("process scan, every fifth pass (cold)", scan_costs, 5);
  print("log folder chosen again, every fifth pass", choice_costs, 5);
  print("log read, nothing added, every pass", read_costs, 1);
  for (const SizedFolder& folder : sized) {
    print(("log read, log_dir of " + std::to_string(folder.count) + " old logs").c_str(),
          folder.costs, 1);
  }
  std::printf("%-44s %.4f %% of a core (all of the above, the first passes included)\n",
              "the watcher's thread over the span", total / (span_s * 1e4));
  print("process scan back to back (warm; comparison)", warm, 5);
}
