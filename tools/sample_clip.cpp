// Writes a clip as the tool records one, through its own encoder: 3 seconds at the clip frame
// rate of moving content, H.264 in MP4. The package test plays it in the installed web view
// (scripts/package-start-test.sh --videos); it is not installed.
//   velquist_sample_clip OUT.mp4 [WIDTHxHEIGHT]   (640x360 by default)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video/video_encoder.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: velquist_sample_clip OUT.mp4 [WIDTHxHEIGHT]\n");
    return 2;
  }
  unsigned width = 640;
  unsigned height = 360;
  if (argc == 3 &&
      (std::sscanf(argv[2], "%ux%u", &width, &height) != 2 || width == 0 || height == 0 ||
       width % 2 != 0 || height % 2 != 0 || width > 7680 || height > 4320)) {
    std::fprintf(stderr, "velquist_sample_clip: %s is no even WIDTHxHEIGHT\n", argv[2]);
    return 2;
  }
  auto encoder = velquist::open_video_encoder(argv[1], width, height);
  if (!encoder) {
    std::fprintf(stderr, "velquist_sample_clip: %s\n", encoder.error().full_text().c_str());
    return 1;
  }
  constexpr int kFrames = 3 * velquist::kVideoFrameRate;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (int n = 0; n < kFrames; ++n) {
    // A gradient that slides by a few pixels a frame, so every frame differs from the last.
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        std::uint8_t* pixel = &pixels[(std::size_t{y} * width + x) * 4];
        pixel[0] = static_cast<std::uint8_t>(x + 4 * n);
        pixel[1] = static_cast<std::uint8_t>(y + 2 * n);
        pixel[2] = static_cast<std::uint8_t>((x ^ y) + n);
        pixel[3] = 0xff;
      }
    }
    const std::int64_t time_100ns = std::int64_t{n} * 10'000'000 / velquist::kVideoFrameRate;
    if (auto written = (*encoder)->write_bottom_up(pixels, time_100ns); !written) {
      std::fprintf(stderr, "velquist_sample_clip: %s\n", written.error().full_text().c_str());
      return 1;
    }
  }
  if (auto finished = (*encoder)->finish(); !finished) {
    std::fprintf(stderr, "velquist_sample_clip: %s\n", finished.error().full_text().c_str());
    return 1;
  }
  return 0;
}
