// prepare_photo on a 1920x1080 JPEG poster and on a 3840x2160 PNG, beside ImageMagick's
// convert doing the same work (decode once, triangle resize to 1920 and to 320, JPEG at 85
// and 70 without chroma subsampling) in the same run. Needs imagemagick for the comparison
// and the PNG input.
//
//   photo_bench [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/media/photo.h"
#include "platform/image/jpeg_encoder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kConvert = "/usr/bin/convert";

// Something like a rendered scene: smooth gradients, a few hard-edged shapes and some noise,
// so the encoders see realistic entropy.
std::vector<std::uint8_t> scene(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = double(x) / w;
      const double v = double(y) / h;
      const bool disc = std::hypot(u - 0.6, v - 0.4) < 0.18;
      const bool bar = std::fmod(u * 9 + v * 3, 1.0) < 0.08;
      const int noise = static_cast<int>(random() % 13) - 6;
      const int base[3] = {disc ? 230 : int(40 + 150 * u), bar ? 20 : int(60 + 120 * v),
                           disc ? 60 : int(200 - 120 * u * v)};
      for (int c = 0; c < 3; ++c) {
        rgb[(std::size_t{y} * w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(base[c] + noise, 0, 255));
      }
    }
  }
  return rgb;
}

void write_ppm(const fs::path& path, std::uint32_t w, std::uint32_t h,
               const std::vector<std::uint8_t>& rgb) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

double median_ms(int runs, const std::function<bool()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool run_convert(const fs::path& in, const fs::path& dir, bool one_thread) {
  const std::string command =
      std::string(one_thread ? "MAGICK_THREAD_LIMIT=1 " : "") + kConvert + " '" + in.string() +
      "' -filter Triangle \\( +clone -resize '1920x1920>' -sampling-factor 1x1 -quality 85 " +
      "-write '" + (dir / "big.jpg").string() + "' +delete \\) -resize '320x320>' " +
      "-sampling-factor 1x1 -quality 70 '" + (dir / "thumb.jpg").string() + "'";
  return std::system(command.c_str()) == 0;
}

void report(const char* name, const fs::path& input, const fs::path& dir, int runs,
            bool have_convert) {
  const double ours = median_ms(runs, [&] { return velquist::prepare_photo(input).has_value(); });
  std::printf("%-26s prepare_photo %8.1f ms", name, ours);
  if (have_convert) {
    const double all = median_ms(runs, [&] { return run_convert(input, dir, false); });
    const double one = median_ms(runs, [&] { return run_convert(input, dir, true); });
    std::printf("   convert %8.1f ms   convert (1 thread) %8.1f ms", all, one);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const fs::path dir =
      fs::temp_directory_path() / ("velquist-photo-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const bool have_convert = fs::exists(kConvert);

  const auto poster = scene(1920, 1080);
  const fs::path poster_path = dir / "poster.jpg";
  // The recorder writes posters at quality 75.
  if (!velquist::write_jpeg_file(
          poster_path, {poster.data(), poster.size(), 1920, 1080, velquist::JpegPixels::Rgb}, 75)) {
    std::fprintf(stderr, "could not write the poster\n");
    return 1;
  }
  report("1920x1080 JPEG poster", poster_path, dir, runs, have_convert);

  if (have_convert) {
    write_ppm(dir / "uhd.ppm", 3840, 2160, scene(3840, 2160));
    const std::string make_png = std::string(kConvert) + " '" + (dir / "uhd.ppm").string() + "' '" +
                                 (dir / "uhd.png").string() + "'";
    if (std::system(make_png.c_str()) == 0) {
      report("3840x2160 PNG", dir / "uhd.png", dir, runs, have_convert);
    }
  } else {
    std::printf("no %s: install imagemagick for the PNG input and the comparison\n", kConvert);
  }
  fs::remove_all(dir);
}
