// prepare_photo on a 1920x1080 JPEG poster and on a 3840x2160 PNG, beside ImageMagick's
// convert doing the same work (decode once, triangle resize to 1920 and to 320, JPEG at 85
// and 70 without chroma subsampling) in the same run. Needs imagemagick for the comparison
// and the PNG input. The poster is also prepared as the first call of fresh processes on one
// core, beside the warm median on one core, since a user's first photo meets cold caches and
// pages not yet touched.
//
//   photo_bench [runs]
//   photo_bench --first FILE    one prepare_photo in this process, its milliseconds printed

#include <sched.h>
#include <sys/wait.h>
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

// Keeps this process (and what it starts from now on) on the first core it may use.
void pin_to_one_core() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::sched_setaffinity(0, sizeof one, &one);
      return;
    }
  }
}

// One call in this fresh process: what the user's first photo costs.
int first_call(const char* input) {
  const auto start = Clock::now();
  const bool ok = velquist::prepare_photo(input).has_value();
  std::printf("%f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return ok ? 0 : 1;
}

// The first call of `runs` fresh processes (this program with --first), each on one core.
std::vector<double> first_calls(const char* self, const fs::path& input, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const std::string command = std::string("'") + self + "' --first '" + input.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double ms = -1;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    if (pipe != nullptr) ::pclose(pipe);
    if (ms >= 0) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--first") {
    pin_to_one_core();
    return first_call(argv[2]);
  }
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
  {
    // Cold and warm on one core, taken back to back so both see the same load (last, since
    // the pinning stays).
    const auto cold = first_calls(argv[0], poster_path, runs);
    pin_to_one_core();
    const double warm =
        median_ms(runs, [&] { return velquist::prepare_photo(poster_path).has_value(); });
    if (!cold.empty()) {
      std::printf("%-26s first call, fresh process, one core: median %.1f ms (%.1f to %.1f), "
                  "warm median on one core %.1f ms\n",
                  "1920x1080 JPEG poster", cold[cold.size() / 2], cold.front(), cold.back(), warm);
    }
  }
  fs::remove_all(dir);
}
