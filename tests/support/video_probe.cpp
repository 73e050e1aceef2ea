/*
 * Runs ffprobe and ffmpeg as child processes and reads what they print. run_program spawns a
 * program with its standard output on a pipe and collects that output. probe_video parses
 * ffprobe's JSON report into a VideoProbe, and decode_frame_rgb asks ffmpeg for one frame as raw
 * RGB bytes. A failed start or a nonzero exit becomes an empty result.
 */
#include "tests/support/video_probe.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace velquist::test {

std::optional<std::string> run_program(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // In the child only the dup'd copy of the write end stays open as stdout, and the parent closes
  // its own copy after spawning, so read sees end-of-file once the child's output ends.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // args[0] is looked up on PATH. The return value is an error number, not a status in errno.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  if (spawned == 0) {
    char chunk[65536];
    // Reads to end-of-file and retries reads a signal interrupted. Any other read error stops the
    // loop with what was gathered so far.
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
      if (n > 0) {
        out.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  ::close(pipe_fds[0]);
  // The read end is closed first on both paths; a failed spawn left no child to reap.
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // Retries waits a signal interrupted, so the child is reaped and status is filled.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal, or one exiting nonzero, counts as failure even when it printed
  // output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<VideoProbe> probe_video(const std::filesystem::path& path) {
  // -count_frames makes ffprobe decode the stream so that nb_read_frames is filled.
  const auto out = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_streams",
                                "-show_format", "-of", "json", path.string()});
  if (!out) return std::nullopt;
  // The non-throwing parse: output that is not JSON gives a discarded value instead of an
  // exception.
  const auto json = nlohmann::json::parse(*out, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  VideoProbe probe;
  const auto& format = json.value("format", nlohmann::json::object());
  probe.format_name = format.value("format_name", "");
  // The string defaults read duration, start_time and nb_read_frames as JSON strings, which stod
  // and stoi turn into numbers.
  probe.duration = std::stod(format.value("duration", "0"));
  for (const auto& stream : json.value("streams", nlohmann::json::array())) {
    if (stream.value("codec_type", "") != "video") {
      ++probe.other_streams;
      continue;
    }
    // Only the first video stream fills the fields. Later ones are only counted, so a file with
    // two gives video_streams 2 and the first stream's size.
    if (probe.video_streams++ > 0) continue;
    probe.codec_name = stream.value("codec_name", "");
    probe.pix_fmt = stream.value("pix_fmt", "");
    probe.sample_aspect_ratio = stream.value("sample_aspect_ratio", "");
    probe.width = stream.value("width", 0);
    probe.height = stream.value("height", 0);
    probe.start_time = std::stod(stream.value("start_time", "-1"));
    probe.frames = std::stoi(stream.value("nb_read_frames", "0"));
  }
  return probe;
}

std::vector<std::uint8_t> decode_frame_rgb(const std::filesystem::path& path, int index) {
  // The select filter keeps only frame number index, with its comma escaped for the filter graph;
  // index 5 gives select=eq(n\,5). rawvideo in rgb24 sent to "-" writes width*height*3 bytes to
  // stdout.
  const auto out = run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-vf",
                                "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!out) return {};
  return {out->begin(), out->end()};
}

}  // namespace velquist::test
