#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquist::test {

// What ffprobe reports of a video file (its first video stream and the container).
struct VideoProbe {
  std::string format_name;  // "mov,mp4,m4a,3gp,3g2,mj2" for MP4
  std::string codec_name;
  std::string pix_fmt;
  std::string sample_aspect_ratio;  // "1:1"; empty when the stream does not say
  int width = 0;
  int height = 0;
  double start_time = -1;  // seconds
  double duration = 0;     // seconds, of the container
  int frames = 0;          // decoded frames
  int video_streams = 0;
  int other_streams = 0;  // audio, data, subtitles
};

// Runs ffprobe on `path`, counting the frames; nothing when ffprobe fails or cannot read it.
std::optional<VideoProbe> probe_video(const std::filesystem::path& path);

// Decodes frame `index` of a video into top-down RGB, 3 bytes per pixel; empty on failure.
std::vector<std::uint8_t> decode_frame_rgb(const std::filesystem::path& path, int index = 0);

// Runs a program (found on PATH, no shell) and returns its standard output, or nothing when it
// cannot start or exits with a status other than 0.
std::optional<std::string> run_program(const std::vector<std::string>& argv);

}  // namespace velquist::test
