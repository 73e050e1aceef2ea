// The resident tool's own cost: the real program started on a private Xvfb and a private D-Bus
// session bus with nothing on it but the stand-in tray host (no keyring, no notification
// server, nothing activated on demand), in two runs, each with its own folders.
//
//   1. Offline: the server address names a closed port, the window opens. Start to the tray
//      item on the bus, and to the offline page showing what its first status carried (the
//      page listens to no event; it asks for the status once, then switches its texts from the
//      markup's Japanese to the status's language and fills in the server address: the window's
//      pictures are watched, and the time of the last change before they stay still is the
//      figure). Memory with the window shown, then the tray's "Quit".
//   2. Signed in against the stand-in service (a token in settings.json; the service answers
//      "/api/me" for it and a moment with no slot open), started with "--minimized", VRChat not
//      running: start to the tray item, to the service's page loaded, to its first status
//      (its own `get_status` answered, and the first "status" event it receives, each reported
//      back to the stand-in by the page). surf, when installed, runs beside it on the same page,
//      hidden. Then, after a settling pause, the idle span: CPU of the main process, wake-ups
//      per second, memory with the window hidden, and the run time of each process of both
//      trees (WebKit's web and network processes against surf's); then the tray's "Open",
//      memory shown and the peak; then "Quit".
//
//   3. Beside a peer of the same stack: the program offline and surf (GTK 3 + WebKitGTK 4.1)
//      showing the same offline page from files, both 400x680 on the same display and bus.
//      Memory of each main process and of each whole process tree (WebKit's processes
//      included): shown, hidden (the program's window closed, which hides it; surf's window
//      unmapped, as it has no tray to hide to), and shown again (the tray's "Open"; surf's
//      window mapped).
//
// WebKit's processes are the program's children and are counted apart, beside the main process.
// Each run's start-up steps come from the program itself (VELQUIST_STARTUP_STEPS).
//
//   4. Old logs, instead of 1 to 3 when `--old-logs` is given: one program per count, side by
//      side on the same display, each offline and hidden ("--minimized") with its own bus,
//      tray host and folders, its VRChat log folder holding that many old logs (VRChat not
//      running, nothing written): after `--settle-seconds`, the CPU of each main process over
//      the same idle span, and its ratio to the first count's.
//
//   resident_cost_bench [--idle-seconds N] [--settle-seconds N] [--hidden-seconds N]
//                       [--processes N] [--program PATH] [--peer PATH] [--old-logs N,N,...]
//
//   --idle-seconds N    the idle span (default 600)
//   --settle-seconds N  the pause between the page's first status and the idle span (default 20)
//   --hidden-seconds N  how long both windows stay hidden before their memory is read (60)
//   --processes N       idle processes started for the runs (default: enough for 310 processes
//                       on the machine), so the program's process scan meets a busy desktop's
//   --program PATH      the program to measure (default: the one built beside this bench)
//   --peer PATH         the peer browser (default /usr/bin/surf; no peer run and no peer beside
//                       the idle span without it)
//   --old-logs N,N,...  the old-logs run alone, with these counts (e.g. 0,500,3000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/figure_table.h"
#include "bench/private_desktop.h"
#include "bench/proc_figures.h"
#include "bench/startup_step_times.h"
#include "bench/x11_toplevels.h"
#include "platform/capture/x11_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
namespace test = velquist::test;
namespace bench = velquist::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;
using bench::PrivateDesktop;
using bench::run_environment;

constexpr const char* kToken = "bench-token";
// The window's title in English (VELQUIST_LANG=en).
constexpr std::string_view kWindowTitle = "Velquist";

struct Options {
  int idle_seconds = 600;
  int settle_seconds = 20;
  int hidden_seconds = 60;
  // Negative: enough for kBusyMachine processes on the machine.
  int processes = -1;
  fs::path program = test::ProgramRun::built_program();
  fs::path peer = "/usr/bin/surf";
  std::vector<int> old_logs;
};

constexpr int kBusyMachine = 310;
constexpr std::uint16_t kWindowWidth = 400;
constexpr std::uint16_t kWindowHeight = 680;

using bench::figure;
using bench::number;
using bench::since;

std::string seconds_or_none(const std::optional<double>& value) {
  return value ? number(*value, "%.3f s") : std::string("none");
}

int processes_on_machine() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) ++count;
  }
  return count;
}

// Sleeping processes, as a busy desktop has them, for as long as this object lives.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                       0);
    }
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("infinity"), nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (posix_spawn(&pid, "/bin/sleep", &actions, nullptr, argv, environ) == 0) {
        pids_.push_back(pid);
      }
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;
  ~IdleProcesses() {
    for (const pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The program's start-up steps (lines "startup-step <monotonic seconds> <step>" on its standard
// error), from `start`, first occurrence of each in order.
void startup_step_figures(const std::string& run, const std::string& error_output,
                          Clock::time_point start, const std::string& load) {
  const auto steps = bench::startup_step_times(error_output, start);
  std::string value;
  double previous = 0;
  for (const auto& [name, when] : steps) {
    if (!value.empty()) value += "; ";
    value += name + " " + number(when, "%.3f") + " (+" + number(when - previous, "%.3f") + ")";
    previous = when;
  }
  figure("start-up steps (" + run + "), s from the start (+ since the step before)",
         value.empty() ? std::string("none written") : value, "", load);
}

std::optional<double> tray_registered(PrivateDesktop& desktop, Clock::time_point start) {
  const auto registered = desktop.next(30s);
  if (!registered || !registered->contains("registered")) return std::nullopt;
  return since(start);
}

// The pictures of the program's window, from its first to the moment they have stayed the same
// for `quiet` (or `limit` after the start has passed).
struct PageWatch {
  std::optional<double> first_picture;
  std::optional<double> last_change;
  int pictures = 0;
  std::string error;
};

class PictureChanges : public velquist::x11::FrameHandler {
 public:
  PictureChanges(PageWatch& watch, Clock::time_point start, Clock::duration quiet,
                 Clock::duration limit)
      : watch_(watch), start_(start), quiet_(quiet), limit_(limit) {}

  velquist::Result<void> on_frame(const velquist::x11::Frame& frame, bool& stop) override {
    const auto now = Clock::now();
    std::size_t hash = frame.width * 31 + frame.height;
    for (std::uint32_t row = 0; row < frame.height; ++row) {
      const auto* bytes = reinterpret_cast<const char*>(frame.pixels + row * frame.pitch);
      hash = hash * 1099511628211u ^ std::hash<std::string_view>{}({bytes, frame.width * 4u});
    }
    if (watch_.pictures == 0 || hash != last_hash_) {
      last_hash_ = hash;
      last_change_at_ = now;
      ++watch_.pictures;
      watch_.last_change = since(start_, now);
      if (!watch_.first_picture) watch_.first_picture = watch_.last_change;
    }
    stop = now - last_change_at_ >= quiet_ || now - start_ >= limit_;
    return {};
  }
  velquist::Result<void> on_window_closed() override { return {}; }

 private:
  PageWatch& watch_;
  Clock::time_point start_;
  Clock::duration quiet_;
  Clock::duration limit_;
  std::size_t last_hash_ = 0;
  Clock::time_point last_change_at_;
};

PageWatch watch_window_pictures(Clock::time_point start) {
  // The offline page's own retry comes 15 s after it loaded and changes the picture again.
  constexpr auto kLimit = 12s;
  constexpr auto kQuiet = 3s;
  PageWatch watch;
  auto display = velquist::x11::Display::open();
  if (!display) {
    watch.error = display.error().full_text();
    return watch;
  }
  std::optional<velquist::x11::WindowId> window;
  while (!window && Clock::now() - start < kLimit) {
    if (auto found = display->find_window(kWindowTitle)) {
      auto size = display->client_size(*found);
      if (size && size->width > 0) window = *found;
    }
    if (!window) std::this_thread::sleep_for(5ms);
  }
  if (!window) {
    watch.error = "no window";
    return watch;
  }
  velquist::x11::RunSettings settings;
  settings.min_interval = 5ms;
  settings.first_frame_timeout = 10000ms;
  PictureChanges changes(watch, start, kQuiet, kLimit);
  if (auto run = display->run_capture(*window, settings, changes); !run) {
    watch.error = run.error().full_text();
  }
  return watch;
}

bool quit_from_tray(PrivateDesktop& desktop, test::ProgramRun& tool) {
  if (!desktop.click("Quit")) return false;
  return tool.wait(20s) == 0;
}

void memory_figures(const std::string& when, pid_t pid, const std::string& goal) {
  const auto memory = bench::process_memory(pid).value_or(bench::ProcessMemory{});
  double children_mb = 0;
  for (const auto& child : bench::child_processes(pid)) {
    if (const auto read = bench::process_memory(child.pid)) children_mb += read->rss_mb;
  }
  figure("resident memory, " + when + " (main process; WebKit's processes apart)",
         number(memory.rss_mb, "%.1f MB") + " (own " + number(memory.anon_mb, "%.1f") +
             ", mapped files " + number(memory.file_mb, "%.1f") + ", proportional " +
             number(memory.proportional_mb, "%.1f") + "; peak " +
             number(memory.peak_mb, "%.1f MB") + "; WebKit's " + number(children_mb, "%.1f MB") +
             ")",
         goal, bench::load_average());
}

bool offline_run(const Options& options) {
  const fs::path folder = test::make_temp_dir("desktop-offline");
  PrivateDesktop desktop(folder);
  if (!desktop.ready()) {
    std::fprintf(stderr, "the private bus or the tray host did not start\n");
    return false;
  }
  const auto env = run_environment("offline", desktop, {{"server_url", test::closed_port_url()}});
  const std::string load = bench::load_average();
  const auto start = Clock::now();
  test::ProgramRun tool({}, env, options.program);
  PageWatch watch;
  std::thread watcher([&] { watch = watch_window_pictures(start); });
  const auto tray = tray_registered(desktop, start);
  watcher.join();

  figure("start to the tray item on the bus (offline)", seconds_or_none(tray), "<= 0.5 s", load);
  figure("start to the offline page showing its first status (last change of " +
             std::to_string(watch.pictures) + " pictures; first picture " +
             seconds_or_none(watch.first_picture) + ")" +
             (watch.error.empty() ? "" : " [" + watch.error + "]"),
         seconds_or_none(watch.last_change), "<= 1.5 s", load);
  startup_step_figures("offline", tool.error_output(), start, load);
  memory_figures("offline page shown", tool.pid(), "reported");
  const bool quit = quit_from_tray(desktop, tool);
  if (!quit) std::fprintf(stderr, "offline run: no clean quit\n%s", tool.error_output().c_str());
  return tray && watch.last_change && quit;
}

// Memory of a process and every process below it (WebKit's processes, and whatever they
// start), summed; VmRSS sums count shared pages once per process, the proportional share
// divides each page among the processes that map it.
struct TreeMemory {
  bench::ProcessMemory main;
  bench::MemorySum tree;
};

TreeMemory tree_memory(pid_t pid) {
  std::vector<pid_t> pids = bench::descendant_processes(pid);
  pids.insert(pids.begin(), pid);
  return {bench::process_memory(pid).value_or(bench::ProcessMemory{}), bench::memory_sum(pids)};
}

std::string tree_text(const TreeMemory& tree) {
  return "main " + number(tree.main.rss_mb, "%.1f") + " (own " + number(tree.main.anon_mb, "%.1f") +
         ", proportional " + number(tree.main.proportional_mb, "%.1f") + "); tree of " +
         std::to_string(tree.tree.processes) + " " + number(tree.tree.rss_mb, "%.1f") + " (own " +
         number(tree.tree.anon_mb, "%.1f") + ", proportional " +
         number(tree.tree.proportional_mb, "%.1f") + ") MB";
}

void side_by_side(const std::string& when, const TreeMemory& ours, const TreeMemory& peer,
                  const std::string& goal) {
  const std::string load = bench::load_average();
  figure("memory, " + when + ": the program", tree_text(ours), "", load);
  figure("memory, " + when + ": surf", tree_text(peer), "", load);
  const auto ratio = [](double a, double b) { return b > 0 ? number(a / b, "%.2f") : "-"; };
  figure("memory, " + when + ": the program's tree / surf's, VmRSS / own / proportional",
         ratio(ours.tree.rss_mb, peer.tree.rss_mb) + " / " +
             ratio(ours.tree.anon_mb, peer.tree.anon_mb) + " / " +
             ratio(ours.tree.proportional_mb, peer.tree.proportional_mb),
         goal, load);
}

// The offline page's files as they are in the source tree, for the peer to open.
fs::path offline_page_files() {
  const fs::path folder = test::make_temp_dir("offline-page");
  std::error_code ec;
  fs::copy(fs::path(VELQUIST_SOURCE_DIR) / "ui", folder, fs::copy_options::recursive, ec);
  return folder / "offline.html";
}

bool peer_run(const Options& options) {
  if (!fs::exists(options.peer)) {
    std::printf("\n(no peer run: %s is not installed)\n", options.peer.c_str());
    return true;
  }
  const fs::path folder = test::make_temp_dir("desktop-peer");
  PrivateDesktop desktop(folder);
  bench::X11Toplevels x11;
  if (!desktop.ready() || !x11.connected()) {
    std::fprintf(stderr, "peer run: the private bus, the tray host or the display did not start\n");
    return false;
  }
  const auto env = run_environment("peer-tool", desktop, {{"server_url", test::closed_port_url()}});
  auto peer_env = run_environment("peer-surf", desktop, {});
  test::ProgramRun tool({}, env, options.program);
  test::ProgramRun peer({"file://" + offline_page_files().string()}, peer_env, options.peer);
  const auto tray = tray_registered(desktop, Clock::now());
  const auto ours = x11.find_by_pid(tool.pid(), 20s);
  const auto theirs = x11.find_by_pid(peer.pid(), 20s);
  if (!tray || !ours || !theirs) {
    std::fprintf(stderr, "peer run: %s\n%s",
                 !tray ? "no tray item" : (!ours ? "no window of the program" : "no surf window"),
                 peer.error_output().c_str());
    return false;
  }
  x11.resize(*theirs, kWindowWidth, kWindowHeight);
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  side_by_side("both shown", tree_memory(tool.pid()), tree_memory(peer.pid()), "reported");

  x11.request_close(*ours);
  x11.unmap(*theirs);
  std::this_thread::sleep_for(std::chrono::seconds(options.hidden_seconds));
  side_by_side("both hidden " + std::to_string(options.hidden_seconds) + " s",
               tree_memory(tool.pid()), tree_memory(peer.pid()), "<= 0.8x");

  if (!desktop.click("Open")) return false;
  x11.map(*theirs);
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const bool shown_again = x11.find_by_pid(tool.pid(), 5s).has_value();
  side_by_side(std::string("shown again") + (shown_again ? "" : " [the program's window did not"
                                                                 " come back]"),
               tree_memory(tool.pid()), tree_memory(peer.pid()), "reported");
  const bool quit = quit_from_tray(desktop, tool);
  if (!quit) std::fprintf(stderr, "peer run: no clean quit\n%s", tool.error_output().c_str());
  return quit && shown_again;
}

// A moment with no slot open, in the service's day.
std::string quiet_moment() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  const json waiting{{"slot", "now"},
                     {"kind", "now"},
                     {"state", "waiting"},
                     {"started_at", nullptr},
                     {"window_ends_at", nullptr},
                     {"deadline", nullptr},
                     {"posted", false}};
  return json{{"day", day},
              {"active", nullptr},
              {"now", waiting},
              {"posted_slots", json::array()},
              {"server_now", static_cast<std::uint64_t>(now) * 1000}}
      .dump();
}

// The service's page: it reports its first status both ways, so the stand-in sees when.
constexpr const char* kReportingPage = R"(<!doctype html><html><body><script>
const tool = window.__VELQUIST__;
const report = (what) => fetch('/page/' + what, {method: 'POST'});
tool.event.listen('status', () => report('status-event'));
tool.core.invoke('get_status').then(() => report('get-status'));
</script></body></html>)";

// When the stand-in first saw each of the page's steps, from the program's start.
class PageSteps {
 public:
  explicit PageSteps(Clock::time_point start) : start_(start) {}
  void saw(const std::string& step) {
    std::lock_guard hold(mutex_);
    if (!at_.contains(step)) at_[step] = since(start_);
  }
  std::optional<double> at(const std::string& step) const {
    std::lock_guard hold(mutex_);
    const auto found = at_.find(step);
    return found == at_.end() ? std::nullopt : std::optional<double>(found->second);
  }
  void restart(Clock::time_point start) {
    std::lock_guard hold(mutex_);
    start_ = start;
    at_.clear();
  }

 private:
  mutable std::mutex mutex_;
  Clock::time_point start_;
  std::map<std::string, double> at_;
};

void serve_signed_in_account(test::StandInService& service, PageSteps& steps) {
  service.on("GET", "/desktop/", [&steps](const test::RecordedRequest& request) {
    steps.saw(request.query.empty() ? "probe" : "page");
    return test::html_reply(kReportingPage);
  });
  for (const std::string step : {"get-status", "status-event"}) {
    service.on("POST", "/page/" + step, [&steps, step](const test::RecordedRequest&) {
      steps.saw(step);
      return test::Reply::text(204, "");
    });
  }
  service.on("GET", "/peer/",
             [](const test::RecordedRequest&) { return test::html_reply(kReportingPage); });
  service.on("GET", "/api/me", [&steps](const test::RecordedRequest& request) {
    if (request.header("Authorization") != std::string("Bearer ") + kToken) {
      return test::Reply::json(R"({"error":"unauthorized"})", 401);
    }
    steps.saw("signed in");
    return test::Reply::json(R"({"user":{"id":"u1","display_name":"Bench","is_guest":false},)"
                             R"("analytics_id":"a1","analytics_consent":false})");
  });
  service.on("GET", "/api/moment",
             [](const test::RecordedRequest&) { return test::Reply::json(quiet_moment()); });
}

// One process's threads by their schedstat counts, named by its command's first word.
struct ProcessThreads {
  std::string name;
  std::map<pid_t, bench::ThreadCounts> threads;
};

struct IdleSample {
  Clock::time_point at;
  double cpu = 0;
  std::map<pid_t, bench::ThreadCounts> threads;
  std::map<pid_t, double> children_cpu;
  std::map<pid_t, ProcessThreads> children;
};

IdleSample idle_sample(pid_t pid) {
  IdleSample sample{
      Clock::now(), bench::process_cpu_seconds(pid), bench::thread_counts(pid), {}, {}};
  for (const auto& child : bench::child_processes(pid)) {
    sample.children_cpu[child.pid] = bench::process_cpu_seconds(child.pid);
    sample.children[child.pid] = {child.name, bench::thread_counts(child.pid)};
  }
  return sample;
}

// Run time (schedstat, summed over threads) between two samples as a share of one core, in %:
// the main process, WebKit's web and network processes, and any other child. A child that
// started or ended in between is left out.
struct TreeIdle {
  double main = 0;
  double web = 0;
  double network = 0;
  double other = 0;
  double children() const { return web + network + other; }
  double tree() const { return main + children(); }
};

TreeIdle tree_idle(const IdleSample& before, const IdleSample& after) {
  const double span = std::chrono::duration<double>(after.at - before.at).count();
  const auto share = [span](const std::map<pid_t, bench::ThreadCounts>& from,
                            const std::map<pid_t, bench::ThreadCounts>& to) {
    return 100 * bench::counted_between(from, to).run_seconds / span;
  };
  TreeIdle idle;
  idle.main = share(before.threads, after.threads);
  for (const auto& [pid, process] : after.children) {
    const auto earlier = before.children.find(pid);
    if (earlier == before.children.end()) continue;
    const double used = share(earlier->second.threads, process.threads);
    if (process.name.find("WebProcess") != std::string::npos) {
      idle.web += used;
    } else if (process.name.find("NetworkProcess") != std::string::npos) {
      idle.network += used;
    } else {
      idle.other += used;
    }
  }
  return idle;
}

std::string tree_idle_text(const TreeIdle& idle) {
  return "web " + number(idle.web, "%.3f %%") + " + network " + number(idle.network, "%.3f %%") +
         (idle.other > 0 ? " + other " + number(idle.other, "%.3f %%") : std::string()) + " = " +
         number(idle.children(), "%.3f %%") + "; main " + number(idle.main, "%.3f %%") +
         "; whole tree " + number(idle.tree(), "%.3f %%");
}

void idle_figures(const IdleSample& before, const IdleSample& after, const std::string& load) {
  const double span = std::chrono::duration<double>(after.at - before.at).count();
  const std::string over = " over " + number(span, "%.0f s");
  double children = 0;
  for (const auto& [pid, cpu] : after.children_cpu) {
    if (before.children_cpu.contains(pid)) children += cpu - before.children_cpu.at(pid);
  }
  const bench::ThreadCounts threads = bench::counted_between(before.threads, after.threads);
  figure("CPU idle, window hidden, signed in, VRChat not running (main process; /proc stat" + over +
             "; by schedstat run time " + number(100 * threads.run_seconds / span, "%.3f %%") +
             "; WebKit's processes " + number(100 * children / span, "%.3f %%") + ")",
         number(100 * (after.cpu - before.cpu) / span, "%.3f %%") + " of one core", "<= 0.15 %",
         load);
  figure("wake-ups per second idle (main process, schedstat timeslices of its " +
             std::to_string(before.threads.size()) + " / " + std::to_string(after.threads.size()) +
             " threads" + over + "; context switches " +
             number(static_cast<double>(threads.context_switches) / span, "%.1f/s") + ")",
         number(static_cast<double>(threads.timeslices) / span, "%.1f/s"), "reported, no busy loop",
         load);
}

// The program's WebKit processes against surf's, hidden over the same span: each process's
// schedstat run time summed over its threads.
void peer_idle_figures(const TreeIdle& ours, const TreeIdle& peer, double span,
                       const std::string& load) {
  const std::string over =
      " (schedstat run time over " + number(span, "%.0f s") + ", % of one core)";
  figure("run time idle, hidden, signed in: the program's processes" + over, tree_idle_text(ours),
         "", load);
  figure("run time idle, hidden, the same span: surf's processes" + over, tree_idle_text(peer), "",
         load);
  const auto ratio = [](double a, double b) { return b > 0 ? number(a / b, "%.2fx") : "-"; };
  figure("run time idle, web and network processes: the program's / surf's (whole trees)",
         ratio(ours.children(), peer.children()) + " (" + ratio(ours.tree(), peer.tree()) + ")",
         "<= 1.25x", load);
}

bool signed_in_run(const Options& options) {
  const fs::path folder = test::make_temp_dir("desktop-signed-in");
  PrivateDesktop desktop(folder);
  if (!desktop.ready()) {
    std::fprintf(stderr, "the private bus or the tray host did not start\n");
    return false;
  }
  // Before the service, whose handlers write into it until the service has stopped.
  PageSteps steps(Clock::now());
  test::StandInService service;
  serve_signed_in_account(service, steps);
  const auto env =
      run_environment("signed-in", desktop, {{"server_url", service.url()}, {"token", kToken}});
  const std::string load = bench::load_average();
  const auto start = Clock::now();
  steps.restart(start);
  test::ProgramRun tool({"--minimized"}, env, options.program);
  // surf beside it on the same display and bus, on the same page (where the page's calls to the
  // program fail at once), hidden as soon as its window shows: unmapped, as it has no tray.
  std::optional<test::ProgramRun> peer;
  if (fs::exists(options.peer)) {
    peer.emplace(std::vector<std::string>{service.url() + "/peer/"},
                 run_environment("signed-in-surf", desktop, {}), options.peer);
  }
  const auto tray = tray_registered(desktop, start);
  if (peer) {
    bench::X11Toplevels x11;
    const auto window = x11.connected() ? x11.find_by_pid(peer->pid(), 20s) : std::nullopt;
    if (!window) {
      std::fprintf(stderr, "signed-in run: no surf window\n%s", peer->error_output().c_str());
      return false;
    }
    x11.unmap(*window);
  }
  // The engine sends "status" on its next change, which may come only with the minute's tick:
  // a few seconds after the page's own `get_status` are waited for it.
  const auto wait_for = [&steps](const char* step, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!steps.at(step) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  };
  wait_for("get-status", 30s);
  wait_for("status-event", 5s);
  figure("start to the tray item on the bus (signed in, hidden)", seconds_or_none(tray), "<= 0.5 s",
         load);
  figure("start to the service's page loaded (its probe at " + seconds_or_none(steps.at("probe")) +
             ")",
         seconds_or_none(steps.at("page")), "", load);
  figure(
      "start to the first status in the service's page: `get_status` answered / first "
      "\"status\" event (none: not within 5 s of the answer)",
      seconds_or_none(steps.at("get-status")) + " / " + seconds_or_none(steps.at("status-event")),
      "", load);
  startup_step_figures("signed in, hidden", tool.error_output(), start, load);
  if (!steps.at("signed in")) {
    std::fprintf(stderr, "not signed in: the service never saw \"/api/me\" with the token\n%s",
                 tool.error_output().c_str());
    return false;
  }

  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const std::string idle_load = bench::load_average();
  const IdleSample before = idle_sample(tool.pid());
  const IdleSample peer_before = peer ? idle_sample(peer->pid()) : IdleSample{};
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const IdleSample after = idle_sample(tool.pid());
  const IdleSample peer_after = peer ? idle_sample(peer->pid()) : IdleSample{};
  const std::string span_load = idle_load + " to " + bench::load_average();
  idle_figures(before, after, span_load);
  memory_figures("idle, window hidden", tool.pid(), "<= 60 MB");
  if (peer) {
    peer_idle_figures(tree_idle(before, after), tree_idle(peer_before, peer_after),
                      std::chrono::duration<double>(after.at - before.at).count(), span_load);
    side_by_side("idle, both hidden, signed in", tree_memory(tool.pid()), tree_memory(peer->pid()),
                 "reported");
  }

  if (!desktop.click("Open")) return false;
  std::this_thread::sleep_for(5s);
  memory_figures("window shown (signed in)", tool.pid(), "reported");
  const bool quit = quit_from_tray(desktop, tool);
  if (!quit) std::fprintf(stderr, "signed-in run: no clean quit\n%s", tool.error_output().c_str());
  return tray && steps.at("get-status") && quit;
}

// `count` old logs in `folder`, each last written a day apart going back from yesterday, as a
// player's years of VRChat leave them.
void write_old_logs(const fs::path& folder, int count) {
  const auto yesterday = std::chrono::system_clock::now() - std::chrono::days(1);
  for (int i = 0; i < count; ++i) {
    const auto written = yesterday - std::chrono::days(i);
    const std::time_t t = std::chrono::system_clock::to_time_t(written);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char name[64];
    std::strftime(name, sizeof name, "output_log_%Y-%m-%d_%H-%M-%S.txt", &utc);
    std::ofstream(folder / name) << "2024.01.01 00:00:00 Log        -  [Behaviour] OnLeftRoom\n";
    fs::last_write_time(folder / name, std::chrono::file_clock::from_sys(written));
  }
}

// One program offline and hidden beside the others, with its own bus and tray host.
struct OldLogsTool {
  int count = 0;
  std::unique_ptr<PrivateDesktop> desktop;
  std::unique_ptr<test::ProgramRun> tool;
  double cpu_before = 0;
  std::map<pid_t, bench::ThreadCounts> threads_before;
};

bool old_logs_run(const Options& options) {
  std::vector<OldLogsTool> tools;
  for (const int count : options.old_logs) {
    OldLogsTool& t = tools.emplace_back();
    t.count = count;
    t.desktop = std::make_unique<PrivateDesktop>(
        test::make_temp_dir(("desktop-old-logs-" + std::to_string(count)).c_str()));
    if (!t.desktop->ready()) {
      std::fprintf(stderr, "the private bus or the tray host did not start\n");
      return false;
    }
    const auto env = run_environment("old-logs-" + std::to_string(count), *t.desktop,
                                     {{"server_url", test::closed_port_url()}});
    write_old_logs(fs::path(env.at("HOME")) / "vrchat-logs", count);
    t.tool = std::make_unique<test::ProgramRun>(std::vector<std::string>{"--minimized"}, env,
                                                options.program);
  }
  for (OldLogsTool& t : tools) {
    if (!tray_registered(*t.desktop, Clock::now())) {
      std::fprintf(stderr, "old logs %d: no tray item\n%s", t.count,
                   t.tool->error_output().c_str());
      return false;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const std::string load = bench::load_average();
  const auto start = Clock::now();
  for (OldLogsTool& t : tools) {
    t.cpu_before = bench::process_cpu_seconds(t.tool->pid());
    t.threads_before = bench::thread_counts(t.tool->pid());
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const double span = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string span_load = load + " to " + bench::load_average();
  std::optional<double> first;
  bool quit = true;
  for (OldLogsTool& t : tools) {
    const double cpu = 100 * (bench::process_cpu_seconds(t.tool->pid()) - t.cpu_before) / span;
    const double run =
        100 *
        bench::counted_between(t.threads_before, bench::thread_counts(t.tool->pid())).run_seconds /
        span;
    if (!first) first = run;
    figure("CPU idle, offline, hidden, VRChat not running, " + std::to_string(t.count) +
               " old logs (main process; /proc stat " + number(cpu, "%.3f %%") + " over " +
               number(span, "%.0f s") + "; by schedstat run time, ratio to " +
               std::to_string(tools.front().count) + " old logs)",
           number(run, "%.3f %%") + " (" + (*first > 0 ? number(run / *first, "%.2fx") : "-") +
               ")",
           t.count == tools.front().count ? "" : "<= 1.1x", span_load);
  }
  for (OldLogsTool& t : tools) {
    if (!quit_from_tray(*t.desktop, *t.tool)) {
      std::fprintf(stderr, "old logs %d: no clean quit\n%s", t.count,
                   t.tool->error_output().c_str());
      quit = false;
    }
  }
  return quit;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (arg == "--idle-seconds") {
      options.idle_seconds = std::atoi(argv[++i]);
    } else if (arg == "--settle-seconds") {
      options.settle_seconds = std::atoi(argv[++i]);
    } else if (arg == "--hidden-seconds") {
      options.hidden_seconds = std::atoi(argv[++i]);
    } else if (arg == "--processes") {
      options.processes = std::atoi(argv[++i]);
    } else if (arg == "--peer") {
      options.peer = argv[++i];
    } else if (arg == "--program") {
      options.program = argv[++i];
    } else if (arg == "--old-logs") {
      for (std::string_view list = argv[++i]; !list.empty();) {
        const std::size_t comma = list.find(',');
        options.old_logs.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
        list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
      }
    } else {
      return std::nullopt;
    }
  }
  if (options.idle_seconds <= 0 || options.settle_seconds < 0 || options.hidden_seconds < 0 ||
      std::ranges::any_of(options.old_logs, [](int count) { return count < 0; })) {
    return std::nullopt;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: resident_cost_bench [--idle-seconds N] [--settle-seconds N] "
                 "[--hidden-seconds N] [--processes N] [--program PATH] [--peer PATH] "
                 "[--old-logs N,N,...]\n");
    return 2;
  }
  if (!fs::exists(options->program)) {
    std::fprintf(stderr, "no program at %s\n", options->program.c_str());
    return 1;
  }
  // Every folder the runs make lives under this one, removed at the end.
  test::TempHome home;
  test::XvfbServer xvfb;
  if (!xvfb.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const int before = processes_on_machine();
  IdleProcesses idle(options->processes >= 0 ? options->processes
                                             : std::max(0, kBusyMachine - before));
  std::printf(
      "%s, idle span %d s, %d cores usable, %zu idle processes started (%d processes on the "
      "machine before, %d with them)\n\n| figure | value | goal | load average |\n"
      "|---|---|---|---|\n",
      options->program.c_str(), options->idle_seconds, bench::usable_cores(), idle.count(), before,
      processes_on_machine());
  if (!options->old_logs.empty()) {
    const bool old_logs = old_logs_run(*options);
    std::printf("\n%d processes on the machine at the end\n", processes_on_machine());
    return old_logs ? 0 : 1;
  }
  const bool offline = offline_run(*options);
  const bool peer = peer_run(*options);
  const bool signed_in = signed_in_run(*options);
  std::printf("\n%d processes on the machine at the end\n", processes_on_machine());
  return offline && peer && signed_in ? 0 : 1;
}
