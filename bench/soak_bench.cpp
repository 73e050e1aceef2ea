// The program's memory over a long run of clips. The real program runs signed in against an
// in-process stand-in service, on a private Xvfb and a private bus (the stand-in tray host and
// the desktop's notification server), with the stand-in VRChat window running and the stand-in
// VRChat log in its log folder, `auto_post` on. The service announces an active hourly slot;
// every posted clip makes its next moment announce a new slot, and the program fetches the
// moment right after a post, so it arms again after each clip. Once a slot was handed out, a
// photo line in the log has the program record it, and the clip is posted without a click.
//
// After every clip, once its work is done (the next slot armed, its photo not yet taken), and
// every 10 s, it reads the main process's VmRSS, own (anonymous) memory, Pss, threads and open
// descriptors, and the sums over WebKit's processes (the program's descendants). The growth is
// the least-squares slope against time of the readings between clips, from the warm-up clip
// on; the readings every 10 s, recordings among them, give the peaks.
//
//   soak_bench [--clips N] [--warm-up N] [--program PATH] [--tool-env NAME=VALUE]...
//              [--wrapper "CMD [ARGS]"]
//
//   --clips N              clips to post (default 250)
//   --warm-up N            clips before the growth is fitted (default 100)
//   --program PATH         the program to run (default: the one built beside this bench)
//   --tool-env NAME=VALUE  a variable for the program's environment (repeatable), e.g.
//                          GLIBC_TUNABLES=glibc.malloc.arena_max=2
//   --wrapper "CMD ..."    start the program as `CMD ... PROGRAM` (e.g. "heaptrack -o FILE");
//                          the figures are those of the program's own process
//
// Every reading is printed as it is taken (standard error), so a run cut short still shows
// what it reached. It fails when no clip is posted within 120 s, or the program ends; whatever
// it started ends with it, on any way out (SIGINT and SIGTERM among them).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figure_table.h"
#include "bench/private_desktop.h"
#include "bench/proc_figures.h"
#include "bench/process_tree_end.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_vrchat_log.h"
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

constexpr const char* kToken = "soak-token";
constexpr auto kClipPatience = 120s;
constexpr auto kSampleEvery = 10s;
// A photo this long after its slot was handed out finds the slot armed; one that recorded
// nothing is taken again after kPhotoRetry.
constexpr auto kArmingPause = 300ms;
constexpr auto kPhotoRetry = 20s;

struct Options {
  int clips = 250;
  int warm_up = 100;
  fs::path program = test::ProgramRun::built_program();
  std::map<std::string, std::string> tool_env;
  std::vector<std::string> wrapper;
};

using bench::figure;
using bench::number;
using bench::since;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

// The service's slots: one active hourly slot at a time, the next one announced as soon as a
// clip was posted. A day's posted slots are listed as the service lists them.
class SlotRotation {
 public:
  struct Now {
    int slot = 0;
    int posted = 0;
    std::optional<Clock::time_point> handed_out;
  };

  // The moment's reply; the slot counts as handed out from now on.
  std::string moment() {
    std::lock_guard hold(mutex_);
    if (!handed_out_) handed_out_ = Clock::now();
    const std::uint64_t from = now_ms();
    const json active{{"slot", slot_id(slot_)},
                      {"kind", "hourly"},
                      {"state", "active"},
                      {"started_at", from},
                      {"window_ends_at", from + 3'600'000},
                      {"deadline", from + 3'600'000},
                      {"posted", false}};
    const json waiting{{"slot", "now"},
                       {"kind", "now"},
                       {"state", "waiting"},
                       {"started_at", nullptr},
                       {"window_ends_at", nullptr},
                       {"deadline", nullptr},
                       {"posted", false}};
    changed_.notify_all();
    return json{{"day", day_},
                {"active", active},
                {"now", waiting},
                {"posted_slots", posted_slots_},
                {"server_now", now_ms()}}
        .dump();
  }

  void clip_posted() {
    std::lock_guard hold(mutex_);
    posted_slots_.push_back(slot_id(slot_));
    if (posted_slots_.size() > 24) posted_slots_.pop_front();
    ++slot_;
    ++posted_;
    handed_out_.reset();
    changed_.notify_all();
  }

  Now now() const {
    std::lock_guard hold(mutex_);
    return {slot_, posted_, handed_out_};
  }

  void wait_for_change(Clock::duration limit) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, limit);
  }

 private:
  static std::string slot_id(int slot) { return "soak-" + std::to_string(slot); }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const std::string day_ = today();
  int slot_ = 0;
  int posted_ = 0;
  std::optional<Clock::time_point> handed_out_;
  std::deque<std::string> posted_slots_;
};

// The service's page: it shows every status it receives, as the service's own page does.
constexpr const char* kStatusPage = R"(<!doctype html><html><body><pre id="status"></pre><script>
const tool = window.__VELQUIST__;
const show = (status) => { document.getElementById('status').textContent =
    JSON.stringify(status, null, 2); };
tool.event.listen('status', (event) => show(event.payload));
tool.core.invoke('get_status').then(show);
</script></body></html>)";

void serve_soak_routes(test::StandInService& service, SlotRotation& slots) {
  test::serve_account_routes(service);
  service.on("GET", "/desktop/", test::html_reply(kStatusPage));
  service.on("GET", "/api/me", [](const test::RecordedRequest& request) {
    if (request.header("Authorization") != std::string("Bearer ") + kToken) {
      return test::Reply::json(R"({"error":"unauthorized"})", 401);
    }
    return test::Reply::json(R"({"user":{"id":"u1","display_name":"Soak","is_guest":false},)"
                             R"("analytics_id":"a1","analytics_consent":false})");
  });
  service.on("PUT", "/api/me/vrc", test::Reply::text(204, ""));
  service.on("GET", "/api/moment",
             [&slots](const test::RecordedRequest&) { return test::Reply::json(slots.moment()); });
  service.on("POST", "/api/clips", [&slots](const test::RecordedRequest&) {
    slots.clip_posted();
    return test::Reply::json("{}", 201);
  });
}

// Kills every process below `root` when it goes away, before `root` itself is killed, so a
// wrapper's child (the program) and WebKit's processes end with the bench on every way out.
class DescendantsKill {
 public:
  explicit DescendantsKill(pid_t root) : root_(root) {}
  DescendantsKill(const DescendantsKill&) = delete;
  DescendantsKill& operator=(const DescendantsKill&) = delete;
  ~DescendantsKill() {
    for (const pid_t pid : bench::descendant_processes(root_)) ::kill(pid, SIGKILL);
  }

 private:
  pid_t root_;
};

// The program's own process: `started` itself, or under a wrapper the descendant running it.
std::optional<pid_t> program_process(pid_t started, const fs::path& program, bool wrapped) {
  if (!wrapped) return started;
  std::error_code ec;
  const fs::path wanted = fs::canonical(program, ec);
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    for (const pid_t pid : bench::descendant_processes(started)) {
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == wanted) return pid;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

int open_descriptors(pid_t pid) {
  std::error_code ec;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

struct Sample {
  double seconds = 0;
  int clips = 0;
  bench::ProcessMemory main;
  int descriptors = 0;
  bench::MemorySum web;  // WebKit's processes
};

// Nothing when the program's process is gone: its end is told by the loop, not by a reading.
std::optional<Sample> take_sample(pid_t pid, Clock::time_point start, int clips) {
  const double seconds = since(start);
  const auto main = bench::process_memory(pid);
  if (!main) return std::nullopt;
  const int descriptors = open_descriptors(pid);
  return Sample{seconds, clips, *main, descriptors,
                bench::memory_sum(bench::descendant_processes(pid))};
}

// The least-squares slope of `value` against time over `samples`, in MB an hour.
template <class Value>
double slope_per_hour(const std::vector<Sample>& samples, Value value) {
  const double n = static_cast<double>(samples.size());
  if (n < 2) return 0;
  double mean_t = 0, mean_v = 0;
  for (const Sample& s : samples) {
    mean_t += s.seconds / n;
    mean_v += value(s) / n;
  }
  double covariance = 0, variance = 0;
  for (const Sample& s : samples) {
    covariance += (s.seconds - mean_t) * (value(s) - mean_v);
    variance += (s.seconds - mean_t) * (s.seconds - mean_t);
  }
  return variance > 0 ? covariance / variance * 3600 : 0;
}

std::string memory_text(const Sample& s) {
  return "RSS " + number(s.main.rss_mb, "%.1f") + " / own " + number(s.main.anon_mb, "%.1f") +
         " / Pss " + number(s.main.proportional_mb, "%.1f") + " MB; WebKit's " +
         std::to_string(s.web.processes) + " processes RSS " + number(s.web.rss_mb, "%.1f") +
         " / own " + number(s.web.anon_mb, "%.1f") + " / Pss " +
         number(s.web.proportional_mb, "%.1f") + " MB";
}

// `kind`: "between clips" or "every 10 s".
void print_reading(const char* kind, const Sample& s) {
  std::fprintf(stderr, "reading %s: %d clips at %.2f min: %s; threads %d, descriptors %d\n", kind,
               s.clips, s.seconds / 60, memory_text(s).c_str(), s.main.threads, s.descriptors);
}

// `resting` was read after each clip, once its work was done (the next slot armed, before its
// photo), the last after the last clip; `during` every kSampleEvery, recordings and posts among
// them.
void report(const Options& options, const std::vector<Sample>& resting,
            const std::vector<Sample>& during, const std::string& load) {
  const auto after = [&resting](int clips) {
    return std::ranges::find_if(resting, [clips](const Sample& s) { return s.clips >= clips; });
  };
  const Sample& first = *after(1);
  const auto warm = after(options.warm_up);
  const Sample& at_warm = *warm;
  const Sample& last = resting.back();
  const std::vector<Sample> fitted(warm, resting.end());
  const double span = last.seconds - at_warm.seconds;
  const int clips_fitted = last.clips - at_warm.clips;
  const double clips_per_hour = span > 0 ? clips_fitted / span * 3600 : 0;
  const auto growth = [&](const char* what, auto value) {
    const double per_hour = slope_per_hour(fitted, value);
    const double per_clip_kb = clips_per_hour > 0 ? per_hour * 1024 / clips_per_hour : 0;
    figure(std::string("growth after clip ") + std::to_string(at_warm.clips) + ", " + what +
               " (least squares over the " + std::to_string(fitted.size()) +
               " readings between clips, " + number(span / 60, "%.1f") + " min)",
           number(per_hour, "%.2f") + " MB/h (" + number(per_clip_kb, "%.1f") + " KB a clip)",
           "reported", load);
  };
  double peak_rss = 0, peak_web_rss = 0;
  int peak_threads = 0;
  for (const auto* samples : {&resting, &during}) {
    for (const Sample& s : *samples) {
      peak_rss = std::max(peak_rss, s.main.rss_mb);
      peak_web_rss = std::max(peak_web_rss, s.web.rss_mb);
      peak_threads = std::max(peak_threads, s.main.threads);
    }
  }

  figure("clips posted", std::to_string(last.clips), std::to_string(options.clips), load);
  figure("run time", number(last.seconds / 60, "%.1f") + " min", "", load);
  figure("seconds per clip (whole run; after the warm-up)",
         number(last.clips > 0 ? last.seconds / last.clips : 0, "%.2f") + " s; " +
             number(clips_fitted > 0 ? span / clips_fitted : 0, "%.2f") + " s",
         "", load);
  figure("memory after clip " + std::to_string(at_warm.clips) + " (" +
             number(at_warm.seconds / 60, "%.1f") + " min)",
         memory_text(at_warm), "reported", load);
  figure("memory after clip " + std::to_string(last.clips) + " (end)", memory_text(last),
         "reported", load);
  figure("highest VmRSS read (every " + std::to_string(kSampleEvery.count()) +
             " s and between clips): main process; WebKit's processes",
         number(peak_rss, "%.1f") + " MB; " + number(peak_web_rss, "%.1f") + " MB", "reported",
         load);
  growth("main process, own memory", [](const Sample& s) { return s.main.anon_mb; });
  growth("main process, VmRSS", [](const Sample& s) { return s.main.rss_mb; });
  growth("WebKit's processes, own memory", [](const Sample& s) { return s.web.anon_mb; });
  growth("WebKit's processes, VmRSS", [](const Sample& s) { return s.web.rss_mb; });
  figure("threads of the main process (after clip 1 / clip " + std::to_string(at_warm.clips) +
             " / end; most read)",
         std::to_string(first.main.threads) + " / " + std::to_string(at_warm.main.threads) + " / " +
             std::to_string(last.main.threads) + "; " + std::to_string(peak_threads),
         "flat", load);
  figure("open descriptors of the main process (after clip 1 / clip " +
             std::to_string(at_warm.clips) + " / end)",
         std::to_string(first.descriptors) + " / " + std::to_string(at_warm.descriptors) + " / " +
             std::to_string(last.descriptors),
         "flat", load);
}

std::string tail(const std::string& text, std::size_t bytes = 4000) {
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// The path of `command`, looked up in PATH when it names no folder.
fs::path command_path(const std::string& command) {
  if (command.find('/') != std::string::npos) return command;
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(path, folder, ':')) {
    if (fs::exists(fs::path(folder) / command)) return fs::path(folder) / command;
  }
  return command;
}

bool soak(const Options& options) {
  test::XvfbServer xvfb;
  if (!xvfb.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return false;
  }
  const fs::path folder = test::make_temp_dir("soak-desktop");
  bench::PrivateDesktop desktop(folder, /*notifications=*/true);
  if (!desktop.ready()) {
    std::fprintf(stderr, "the private bus or the tray host did not start\n");
    return false;
  }
  // Named as the game's process is, so the program sees VRChat running.
  const fs::path programs = VELQUIST_BINARY_DIR "/tests/support/programs";
  fs::copy_file(programs / "fake_vrchat_window", folder / "VRChat.exe");
  test::ChildProcess vrchat({(folder / "VRChat.exe").string(), "--close-after", "604800"});
  if (vrchat.read_line(30s) != "ready") {
    std::fprintf(stderr, "the stand-in VRChat window did not open\n");
    return false;
  }

  SlotRotation slots;
  test::StandInService service;
  serve_soak_routes(service, slots);
  auto env = bench::run_environment(
      "soak", desktop, {{"server_url", service.url()}, {"token", kToken}, {"auto_post", true}});
  for (const auto& [name, value] : options.tool_env) env[name] = value;
  test::FakeVrchatLog log(fs::path(env.at("HOME")) / "vrchat-logs");
  log.user_authenticated("SoakPlayer");
  log.joined_world();

  std::printf("%s%s%s; %d clips, growth fitted after clip %d; notification server %s\n\n",
              options.program.c_str(), options.wrapper.empty() ? "" : " under ",
              options.wrapper.empty() ? "" : options.wrapper.front().c_str(), options.clips,
              options.warm_up, desktop.notifications() ? "on the bus" : "missing");
  for (const auto& [name, value] : options.tool_env) {
    std::printf("program's environment: %s=%s\n\n", name.c_str(), value.c_str());
  }
  std::printf("| figure | value | goal | load average |\n|---|---|---|---|\n");
  std::fflush(stdout);

  const std::string start_load = bench::load_average();
  const auto start = Clock::now();
  std::vector<std::string> args(options.wrapper.begin() + (options.wrapper.empty() ? 0 : 1),
                                options.wrapper.end());
  if (!options.wrapper.empty()) args.push_back(options.program.string());
  args.push_back("--minimized");
  test::ProgramRun tool(
      args, env, options.wrapper.empty() ? options.program : command_path(options.wrapper.front()));
  const DescendantsKill descendants(tool.pid());
  const auto pid = program_process(tool.pid(), options.program, !options.wrapper.empty());
  if (!pid) {
    std::fprintf(stderr, "the wrapper did not start the program\n%s", tool.error_output().c_str());
    return false;
  }

  std::vector<Sample> resting;
  std::vector<Sample> during;
  int posted = 0;
  auto last_clip = start;
  auto next_sample = start + kSampleEvery;
  int photo_for = -1;
  Clock::time_point photo_at;
  for (;;) {
    if (bench::stop_signal() != 0) return false;
    const auto now = Clock::now();
    const SlotRotation::Now state = slots.now();
    if (state.posted != posted) {
      posted = state.posted;
      last_clip = now;
    }
    if (now - last_clip > kClipPatience) {
      std::fprintf(stderr, "no clip posted within %d s (%d posted so far)\n%s",
                   static_cast<int>(kClipPatience.count()), state.posted,
                   tail(tool.error_output()).c_str());
      return false;
    }
    if (tool.wait(0ms)) {
      std::fprintf(stderr, "the program ended after %d clips\n%s", state.posted,
                   tail(tool.error_output()).c_str());
      return false;
    }
    // The slot after the clip is armed: the clip's work is done, the next one not begun.
    const bool armed =
        state.slot != photo_for && state.handed_out && now - *state.handed_out >= kArmingPause;
    if (armed && (resting.empty() || state.posted > resting.back().clips)) {
      if (const auto sample = take_sample(*pid, start, state.posted)) {
        resting.push_back(*sample);
        print_reading("between clips", *sample);
        if (state.posted >= options.clips) break;
      }
    }
    if (armed || (state.slot == photo_for && now - photo_at >= kPhotoRetry)) {
      log.screenshot();
      photo_for = state.slot;
      photo_at = now;
    }
    if (now >= next_sample) {
      if (const auto sample = take_sample(*pid, start, state.posted)) {
        during.push_back(*sample);
        print_reading("every 10 s", *sample);
      }
      next_sample += kSampleEvery;
    }
    slots.wait_for_change(200ms);
  }
  report(options, resting, during, start_load + " to " + bench::load_average());

  // A clean end, so a wrapper such as heaptrack writes what was still allocated.
  test::ProgramRun quit({"--quit"}, env, options.program);
  const auto quit_ended = quit.wait(30s);
  const auto ended = tool.wait(options.wrapper.empty() ? 30s : 600s);
  figure("the program ended by \"--quit\"",
         ended ? "exit code " + std::to_string(*ended) : std::string("no"), "exit code 0",
         bench::load_average());
  return quit_ended && ended == 0;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--clips") {
      options.clips = std::atoi(value.c_str());
    } else if (arg == "--warm-up") {
      options.warm_up = std::atoi(value.c_str());
    } else if (arg == "--program") {
      options.program = value;
    } else if (arg == "--tool-env") {
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      options.tool_env[value.substr(0, equals)] = value.substr(equals + 1);
    } else if (arg == "--wrapper") {
      std::stringstream words(value);
      for (std::string word; words >> word;) options.wrapper.push_back(word);
      if (options.wrapper.empty()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (options.clips <= 0 || options.warm_up < 0 || options.warm_up >= options.clips) {
    return std::nullopt;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: soak_bench [--clips N] [--warm-up N (< clips)] [--program PATH] "
                 "[--tool-env NAME=VALUE]... [--wrapper \"CMD [ARGS]\"]\n");
    return 2;
  }
  if (!fs::exists(options->program)) {
    std::fprintf(stderr, "no program at %s\n", options->program.c_str());
    return 1;
  }
  // Every folder the run makes lives under this one, removed at the end, after every process
  // the run started has ended.
  test::TempHome home;
  const bench::ProcessTreeEnd processes;
  bool passed = false;
  try {
    passed = soak(*options);
  } catch (const std::exception& error) {
    // Caught, so that the run's objects end what they started as the stack unwinds.
    std::fprintf(stderr, "the bench failed: %s\n", error.what());
  }
  if (const int signal = bench::stop_signal()) return 128 + signal;
  return passed ? 0 : 1;
}
