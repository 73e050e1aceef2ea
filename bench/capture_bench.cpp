// Window capture against ffmpeg's x11grab: a 3-second clip of an animated 1920x1080 stand-in
// window on a private Xvfb, recorded once with capture_window_clip and once with ffmpeg at the
// same preset and bit rate. Prints frames, CPU seconds, peak memory and how long after its
// third second the clip was finished.
//
//   capture_bench
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/capture/window_capture.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/video_probe.h"
#include "tests/support/xvfb_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The recorder's preset and bit rate, so both sides do the same encoding work.
constexpr const char* kPreset = "veryfast";
constexpr const char* kBitRate = "2500k";

struct Figures {
  int frames = 0;
  double cpu_seconds = 0;
  double peak_rss_mb = 0;
  double wall_seconds = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

int count_frames(const fs::path& video) {
  const auto probe = velquist::test::probe_video(video);
  return probe ? probe->frames : 0;
}

bool ours(const fs::path& folder, Figures& figures) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto started = Clock::now();
  const auto clip = velquist::capture_window_clip(folder, "bench");
  figures.wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (!clip) {
    std::fprintf(stderr, "capture failed: %s\n", clip.error().full_text().c_str());
    return false;
  }
  figures.cpu_seconds = seconds(after.ru_utime) + seconds(after.ru_stime) -
                        seconds(before.ru_utime) - seconds(before.ru_stime);
  figures.peak_rss_mb = static_cast<double>(after.ru_maxrss) / 1024;
  figures.frames = count_frames(clip->video);
  return true;
}

bool ffmpeg(const std::string& display, const fs::path& output, Figures& figures) {
  const std::vector<std::string> argv = {
      "ffmpeg",  "-nostdin",   "-v",     "error",       "-y",        "-f",
      "x11grab", "-framerate", "30",     "-video_size", "1920x1080", "-i",
      display,   "-t",         "3",      "-c:v",        "libx264",   "-preset",
      kPreset,   "-b:v",       kBitRate, "-pix_fmt",    "yuv420p",   output.string()};
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto started = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  figures.wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  figures.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  figures.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024;
  figures.frames = count_frames(output);
  return true;
}

}  // namespace

int main() {
  velquist::test::XvfbServer xvfb;
  if (!xvfb.running()) {
    std::fputs("Xvfb could not be started\n", stderr);
    return 1;
  }
  velquist::test::FakeVrchatWindow window({"--size", "1920x1080"});
  if (!window.ready()) {
    std::fputs("the stand-in window did not come up\n", stderr);
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "capture-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;

  Figures capture, grab;
  const bool ok = ours(folder, capture) && ffmpeg(xvfb.display(), folder / "x11grab.mp4", grab);
  fs::remove_all(folder);
  if (!ok) return 1;

  std::printf("3-second clip of a 1920x1080 window, libx264 %s at %s bit/s\n", kPreset, kBitRate);
  std::printf("%-22s %8s %10s %14s %10s\n", "", "frames", "CPU s", "peak RSS MB", "wall s");
  std::printf("%-22s %8d %10.2f %14.1f %10.2f\n", "capture_window_clip", capture.frames,
              capture.cpu_seconds, capture.peak_rss_mb, capture.wall_seconds);
  std::printf("%-22s %8d %10.2f %14.1f %10.2f\n", "ffmpeg x11grab", grab.frames, grab.cpu_seconds,
              grab.peak_rss_mb, grab.wall_seconds);
  std::printf("CPU ratio (capture / ffmpeg): %.2f\n", capture.cpu_seconds / grab.cpu_seconds);
  std::printf("peak RSS ratio (capture / ffmpeg): %.2f\n", capture.peak_rss_mb / grab.peak_rss_mb);
  // The wall time covers the set-up and the wait for the first picture as well, so this is an
  // upper bound of the time from the clip's third second to its finished file.
  std::printf("finished at most %.0f ms after the clip's third second\n",
              (capture.wall_seconds - 3.0) * 1000);
  return 0;
}
