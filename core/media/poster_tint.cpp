/*
 * Reduces a poster to four mean colours. poster_tint resamples the image to 32 x 32, sums each
 * channel per 16 x 16 quadrant through sample8, and writes each mean as six hex digits.
 * poster_tint_of_file decodes a file first and passes its error through.
 */
#include "core/media/poster_tint.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace velquist {
namespace {

constexpr std::uint32_t kSide = 32;
constexpr std::uint32_t kHalf = kSide / 2;

// One 8-bit sample of channel `c` (0..2) of pixel `i`; grey fills all three, alpha is ignored.
template <class T>
std::uint32_t sample8(const LargeVector<T>& samples, int channels, std::size_t i, int c) {
  // With fewer than 3 channels every c reads sample 0, so grey repeats into r, g and b. Channel 3,
  // alpha, is never read.
  const T v = samples[i * channels + (channels < 3 ? 0 : c)];
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    return (std::uint32_t{v} * 255 + 32767) / 65535;
  }
}

}  // namespace

Result<std::string> poster_tint(const Image& image) {
  auto resized = resample_triangle(image, kSide, kSide);
  if (!resized) return fail(resized.error());
  const Image& small = *resized;
  // Each quadrant's sum stays at or below 256 x 255 = 65280, far within 32 bits.
  std::array<std::array<std::uint32_t, 3>, 4> sums{};
  std::visit(
      [&](const auto& samples) {
        for (std::uint32_t y = 0; y < kSide; ++y) {
          for (std::uint32_t x = 0; x < kSide; ++x) {
            // Quadrants are numbered row by row: x = 20, y = 5 gives (0) * 2 + 1 = 1, top-right.
            const std::size_t quadrant = (y / kHalf) * 2 + (x / kHalf);
            for (int c = 0; c < 3; ++c) {
              sums[quadrant][c] += sample8(samples, small.channels, y * kSide + x, c);
            }
          }
        }
      },
      small.samples);
  std::string tint;
  for (const auto& sum : sums) {
    if (!tint.empty()) tint += ',';
    // 256 pixels per quadrant: the shift is the mean, rounded down.
    tint += fmt::format("{:02x}{:02x}{:02x}", sum[0] >> 8, sum[1] >> 8, sum[2] >> 8);
  }
  return tint;
}

Result<std::string> poster_tint_of_file(const std::filesystem::path& path) {
  auto image = decode_image_file(path);
  if (!image) return fail(image.error());
  return poster_tint(*image);
}

}  // namespace velquist
