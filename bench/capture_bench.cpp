// Window capture against ffmpeg's x11grab: 3-second clips of the stand-in VRChat window on a
// private Xvfb, recorded with capture_window_clip and, right after, with ffmpeg grabbing the
// same screen area twice: with x264's defaults at the recorder's preset and bit rate (the
// reference), and with the recorder's own encoder settings. Each run is a child process, so
// its CPU time and peak memory are its own; the X server's CPU time during each run is counted
// beside it, since it does part of the grabbing work on both sides.
//
// ffmpeg pads the grabs it missed with copies of the previous picture (its "dup" count) and
// drops grabs that come too late for their frame (its "drop" count), so its clips can hold far
// fewer real pictures than frames, above all at 4K. Each run is therefore also given per real
// picture: its CPU and the X server's together divided by the frames that are not such copies
// (each of the recorder's frames is a fresh grab), with the X server's share of that sum. Two
// ratios compare the recorder: per real picture against x11grab with the recorder's own
// settings, and whole (CPU and X server per clip) against x11grab with x264's defaults.
//
// When ffmpeg falls far behind, it counts copies for frames the clip's 3 seconds then cut off,
// so its copies can outnumber the clip's frames: such a run has no real picture to count by,
// and gets no per-picture figure and no per-picture ratio (nor does the recorder's against it),
// only a note of its counts.
//
//   capture_bench [--size WxH] [--frame] [--full-motion] [--load N] [--runs N]
//
//   --size WxH      the window's client size (default 1920x1080)
//   --frame         the client inside a parent frame, as a window manager puts it (crop path)
//   --full-motion   a picture that moves as a whole every frame, instead of a blue field with
//                   a small moving square
//   --load N        N processes that keep a core busy each, started before the first run and
//                   stopped after the last
//   --runs N        rounds of the three runs (default 3)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/proc_figures.h"
#include "core/capture/window_capture.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/video_probe.h"
#include "tests/support/xvfb_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velquist::bench::process_cpu_seconds;
using Clock = std::chrono::steady_clock;

// Room for a 3840x2160 client and its frame.
constexpr const char* kScreen = "3968x2240x24";
// Where the stand-in puts its client on the screen: bare at (60,40); framed, its parent at
// (40,20) with the client 8 pixels in and 31 down.
constexpr int kBareX = 60, kBareY = 40;
constexpr int kFramedX = 48, kFramedY = 51;

struct Options {
  int width = 1920;
  int height = 1080;
  bool frame = false;
  bool full_motion = false;
  int load = 0;
  int runs = 3;
};

struct Figures {
  int frames = 0;
  int duplicated = 0;  // ffmpeg's padding of missed grabs
  int dropped = 0;     // ffmpeg's grabs dropped for coming too late
  double cpu_seconds = 0;
  double x_cpu_seconds = 0;
  double peak_rss_mb = 0;
  double wall_seconds = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs argv to its end and fills in what wait4 and /proc tell.
bool run_measured(const std::vector<std::string>& argv, pid_t x_server, Figures& f) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const double x_before = process_cpu_seconds(x_server);
  const auto started = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  f.wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  f.x_cpu_seconds = process_cpu_seconds(x_server) - x_before;
  f.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  f.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    return false;
  }
  return true;
}

int count_frames(const fs::path& video) {
  const auto probe = velquist::test::probe_video(video);
  return probe ? probe->frames : 0;
}

// The last "dup_frames=" and "drop_frames=" of ffmpeg's progress file.
void copied_and_dropped(const fs::path& progress, Figures& f) {
  std::ifstream in(progress);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("dup_frames=")) f.duplicated = std::atoi(line.c_str() + 11);
    if (line.starts_with("drop_frames=")) f.dropped = std::atoi(line.c_str() + 12);
  }
}

bool ours(const char* self, const fs::path& folder, pid_t x_server, Figures& f) {
  if (!run_measured({self, "--ours", folder.string()}, x_server, f)) return false;
  f.frames = count_frames(folder / "bench.mp4");
  return true;
}

bool ffmpeg(const Options& o, const std::string& display, bool own_settings, const fs::path& folder,
            pid_t x_server, Figures& f) {
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  const std::string origin = o.frame ? std::to_string(kFramedX) + "," + std::to_string(kFramedY)
                                     : std::to_string(kBareX) + "," + std::to_string(kBareY);
  const fs::path output = folder / "x11grab.mp4";
  const fs::path progress = folder / "progress.txt";
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-progress",
                                   progress.string(),
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   "30",
                                   "-video_size",
                                   size,
                                   "-i",
                                   display + "+" + origin,
                                   "-t",
                                   "3",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "veryfast",
                                   "-b:v",
                                   "2500k",
                                   "-pix_fmt",
                                   "yuv420p"};
  if (own_settings) {
    argv.insert(argv.end(), {"-tune", "zerolatency", "-threads", "3", "-maxrate", "2500k",
                             "-bufsize", "2500k"});
  }
  argv.push_back(output.string());
  if (!run_measured(argv, x_server, f)) return false;
  f.frames = count_frames(output);
  copied_and_dropped(progress, f);
  return true;
}

// Processes that each keep one core busy until they are killed.
class BusyLoad {
 public:
  explicit BusyLoad(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = 1 + spin;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  ~BusyLoad() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--size" && has_value) {
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) std::exit(2);
    } else if (arg == "--frame") {
      o.frame = true;
    } else if (arg == "--full-motion") {
      o.full_motion = true;
    } else if (arg == "--load" && has_value) {
      o.load = std::atoi(argv[++i]);
    } else if (arg == "--runs" && has_value) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fputs(
          "usage: capture_bench [--size WxH] [--frame] [--full-motion] [--load N] "
          "[--runs N]\n",
          stderr);
      std::exit(2);
    }
  }
  return o;
}

double total_seconds(const Figures& f) { return f.cpu_seconds + f.x_cpu_seconds; }
int real_pictures(const Figures& f) { return f.frames - f.duplicated; }
// Nothing when the run's counts leave no real picture to divide by.
std::optional<double> ms_per_picture(const Figures& f) {
  if (real_pictures(f) <= 0) return std::nullopt;
  return 1000 * total_seconds(f) / real_pictures(f);
}

std::string shown(std::optional<double> value, const char* format) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

// "per pic / own" is against x11grab with the recorder's settings, "sum / ref" against x11grab
// with x264's defaults, both of the same round; "-" where the counts of a run leave no real
// picture.
void print(const char* name, const Figures& f, const Figures& own, const Figures& reference) {
  const double total = total_seconds(f);
  const auto per_picture = ms_per_picture(f);
  const auto own_per_picture = ms_per_picture(own);
  const auto against_own = per_picture && own_per_picture
                               ? std::optional<double>(*per_picture / *own_per_picture)
                               : std::nullopt;
  std::printf("%-28s %6d %4d %4d %5d %7.2f %7.2f %7.2f %6.0f%% %8s %8.1f %7.2f %12s %9.2f\n", name,
              f.frames, f.duplicated, f.dropped, real_pictures(f), f.cpu_seconds, f.x_cpu_seconds,
              total, 100 * f.x_cpu_seconds / std::max(total, 1e-9),
              shown(per_picture, "%.1f").c_str(), f.peak_rss_mb, f.wall_seconds,
              shown(against_own, "%.2f").c_str(), total / total_seconds(reference));
  if (real_pictures(f) <= 0) {
    std::printf(
        "  %s: the counts cannot be right (%d frames, %d copies, %d dropped): no real "
        "picture, so no per-picture figure\n",
        name, f.frames, f.duplicated, f.dropped);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ours") {
    const auto clip = velquist::capture_window_clip(argv[2], "bench");
    if (!clip) std::fprintf(stderr, "capture failed: %s\n", clip.error().full_text().c_str());
    return clip ? 0 : 1;
  }
  const Options o = parse(argc, argv);

  velquist::test::XvfbServer xvfb({"-screen", "0", kScreen});
  if (!xvfb.running()) {
    std::fputs("Xvfb could not be started\n", stderr);
    return 1;
  }
  std::vector<std::string> window_options = {
      "--size", std::to_string(o.width) + "x" + std::to_string(o.height), "--close-after", "3600"};
  if (o.frame) window_options.push_back("--frame");
  if (o.full_motion) window_options.push_back("--full-motion");
  velquist::test::FakeVrchatWindow window(window_options);
  if (!window.ready()) {
    std::fputs("the stand-in window did not come up\n", stderr);
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "capture-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;

  std::printf(
      "3-second clips of a %dx%d window%s, %s, libx264 veryfast at 2500 kbit/s, "
      "%d cores usable, %d busy\n",
      o.width, o.height, o.frame ? " inside a frame" : "",
      o.full_motion ? "full motion" : "a small moving square", velquist::bench::usable_cores(),
      o.load);
  std::printf("%-28s %6s %4s %4s %5s %7s %7s %7s %7s %8s %8s %7s %12s %9s\n", "run", "frames",
              "dup", "drop", "real", "CPU s", "X s", "sum s", "X share", "ms/pic", "RSS MB",
              "wall s", "per pic/own", "sum/ref");
  bool ok = true;
  {
    BusyLoad load(o.load);
    for (int round = 0; round < o.runs && ok; ++round) {
      Figures capture, reference, own;
      ok = ours(argv[0], folder, xvfb.pid(), capture) &&
           ffmpeg(o, xvfb.display(), false, folder, xvfb.pid(), reference) &&
           ffmpeg(o, xvfb.display(), true, folder, xvfb.pid(), own);
      if (!ok) break;
      print("capture_window_clip", capture, own, reference);
      print("x11grab, x264 defaults", reference, own, reference);
      print("x11grab, recorder's settings", own, own, reference);
    }
  }
  fs::remove_all(folder);
  return ok ? 0 : 1;
}
