// Records synthetic moving content (FFmpeg's testsrc2, paced at 30 frames per second as a
// capture delivers it) through ClipRecorder and the real encoder, once on the whole-frame path
// and once on the crop path, and encodes the same content with the ffmpeg command line at the
// same preset and bit rate. Prints CPU seconds, wall seconds and peak RSS of each run, how long
// the clip took to finish after its last frame arrived, and how long the recorder held the
// capture thread: per frame on average, for the first frame (encoder start and poster), and at
// most.
//
//   clip_encode_bench [WxH ...]          run everything for each size (default 1920x1080)
//   clip_encode_bench --run MODE WxH     one recorder run (whole | crop), figures on stdout
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_figures.h"
#include "core/capture/clip_recorder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using velquist::ClientCrop;
using velquist::ClipRecorder;
using velquist::WindowFrame;

struct Figures {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  double peak_rss_mb = 0;
  double finish_ms = -1;
  double handler_ms = -1;  // mean time of one on_frame_arrived, the finishing one left out
  double first_ms = -1;    // the first on_frame_arrived
  double max_ms = -1;      // the longest on_frame_arrived, the finishing one left out
  int frames = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool read_full(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::filesystem::path make_scratch_dir() {
  std::string dir_template = "/tmp/clip-bench-XXXXXX";
  if (::mkdtemp(dir_template.data()) == nullptr) std::exit(1);
  return dir_template;
}

// One recorder run in this process; the frame source is an ffmpeg child whose CPU is not ours.
int run_recorder(const std::string& mode, std::uint32_t client_w, std::uint32_t client_h) {
  const bool crop_path = mode == "crop";
  // The crop path's frame has a window manager's borders: 8 pixels at the sides and bottom,
  // a 31-pixel title bar.
  const std::uint32_t width = crop_path ? client_w + 16 : client_w;
  const std::uint32_t height = crop_path ? client_h + 39 : client_h;
  const auto w = static_cast<std::int32_t>(client_w);
  const auto h = static_cast<std::int32_t>(client_h);
  const ClientCrop crop = crop_path ? ClientCrop{8, 31, w, h} : ClientCrop{0, 0, w, h};

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t source =
      spawn({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30",
             "-t", "4", "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
            pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (source < 0) return 1;

  const std::filesystem::path dir = make_scratch_dir();
  Figures figures;
  {
    ClipRecorder recorder(dir / "clip.mp4", dir / "clip.jpg", crop);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    // Frames follow a 30 Hz grid from the first one, as a capture delivers them; the first
    // frame's wait for the encoder to open only delays the grid.
    const auto begin = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point grid;
    std::chrono::duration<double, std::milli> handler_total{0};
    bool stop = false;
    while (!stop && read_full(pipe_fds[0], pixels.data(), pixels.size())) {
      if (figures.frames > 0) std::this_thread::sleep_until(grid + figures.frames * 33'333'333ns);
      const auto arrived = std::chrono::steady_clock::now();
      const WindowFrame frame{pixels, std::size_t{width} * 4, width, height,
                              arrived.time_since_epoch().count() / 100};
      const auto handled = recorder.on_frame_arrived(frame, stop);
      if (!handled) {
        std::fprintf(stderr, "%s\n", handled.error().full_text().c_str());
        return 1;
      }
      const std::chrono::duration<double, std::milli> held =
          std::chrono::steady_clock::now() - arrived;
      if (figures.frames == 0) figures.first_ms = held.count();
      if (!stop) {
        handler_total += held;
        figures.max_ms = std::max(figures.max_ms, held.count());
      }
      if (figures.frames++ == 0) grid = std::chrono::steady_clock::now();
      if (stop) {
        const auto finished = std::chrono::steady_clock::now();
        figures.finish_ms = std::chrono::duration<double, std::milli>(finished - arrived).count();
        figures.wall_seconds = std::chrono::duration<double>(finished - begin).count();
      }
    }
    figures.handler_ms = handler_total.count() / std::max(figures.frames - 1, 1);
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  ::close(pipe_fds[0]);
  ::kill(source, SIGKILL);
  ::waitpid(source, nullptr, 0);
  std::filesystem::remove_all(dir);
  std::printf("%f %f %f %f %f %f %f %d\n", seconds(self.ru_utime) + seconds(self.ru_stime),
              figures.wall_seconds, self.ru_maxrss / 1024.0, figures.finish_ms, figures.handler_ms,
              figures.first_ms, figures.max_ms, figures.frames);
  return 0;
}

// Runs a child to its end; its CPU and peak RSS from wait4, its standard output captured.
Figures run_child(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(argv, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (pid < 0) std::exit(1);
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) output->append(chunk, n);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Figures f;
  f.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  f.peak_rss_mb = usage.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return f;
}

Figures recorder_run(const char* self, const std::string& mode, const std::string& size) {
  std::string output;
  run_child({self, "--run", mode, size}, &output);
  Figures f;
  if (std::sscanf(output.c_str(), "%lf %lf %lf %lf %lf %lf %lf %d", &f.cpu_seconds,
                  &f.wall_seconds, &f.peak_rss_mb, &f.finish_ms, &f.handler_ms, &f.first_ms,
                  &f.max_ms, &f.frames) != 8) {
    std::exit(1);
  }
  return f;
}

Figures ffmpeg_run(const std::string& size, const std::vector<std::string>& settings) {
  const std::filesystem::path dir = make_scratch_dir();
  std::vector<std::string> argv = {
      "ffmpeg",   "-nostdin", "-v",   "error",
      "-f",       "lavfi",    "-i",   "testsrc2=size=" + size + ":rate=30",
      "-t",       "3",        "-c:v", "libx264",
      "-preset",  "veryfast", "-b:v", "2500k",
      "-pix_fmt", "yuv420p"};
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), {"-y", (dir / "ref.mp4").string()});
  std::string ignored;
  Figures f = run_child(argv, &ignored);
  f.frames = 90;
  std::filesystem::remove_all(dir);
  return f;
}

void print(const char* name, const Figures& f, const Figures& reference) {
  std::printf("%-44s %6d %7.2f %7.2f %7.1f %8.2f", name, f.frames, f.cpu_seconds, f.wall_seconds,
              f.peak_rss_mb, f.cpu_seconds / reference.cpu_seconds);
  if (f.finish_ms >= 0) {
    std::printf(" %9.1f %8.1f %8.1f %8.1f", f.finish_ms, f.handler_ms, f.first_ms, f.max_ms);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t run_w = 0, run_h = 0;
  if (argc == 4 && std::string(argv[1]) == "--run" &&
      std::sscanf(argv[3], "%ux%u", &run_w, &run_h) == 2) {
    return run_recorder(argv[2], run_w, run_h);
  }
  std::vector<std::string> sizes(argv + 1, argv + argc);
  if (sizes.empty()) sizes.push_back("1920x1080");

  std::printf("preset veryfast, 2500 kbit/s, %d cores usable\n", velquist::bench::usable_cores());
  std::printf("%-44s %6s %7s %7s %7s %8s %9s %8s %8s %8s\n", "run", "frames", "CPU s", "wall s",
              "RSS MB", "CPU/ref", "finish ms", "frame ms", "first ms", "max ms");
  for (const std::string& size : sizes) {
    const Figures reference = ffmpeg_run(size, {});
    // The encoder's own settings: zero-latency tuning on 3 threads, the same rate limits.
    const Figures same_settings = ffmpeg_run(
        size, {"-tune", "zerolatency", "-threads", "3", "-maxrate", "2500k", "-bufsize", "2500k"});
    const Figures whole = recorder_run(argv[0], "whole", size);
    const Figures crop = recorder_run(argv[0], "crop", size);
    print(("ffmpeg CLI, its defaults (ref), " + size).c_str(), reference, reference);
    print("ffmpeg CLI, zerolatency, 3 threads", same_settings, reference);
    print("ClipRecorder, whole frame", whole, reference);
    print("ClipRecorder, client area cut from a frame", crop, reference);
  }
  return 0;
}
