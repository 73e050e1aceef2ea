/*
 * Turns a decoded poster into JPEG bytes and a base64 preview. prepare_photo retries decoding,
 * then runs encode_fitted_jpeg twice on the same image with different limits and qualities.
 * encode_fitted_jpeg shrinks only when needed. It hands 8-bit three-channel samples to the encoder
 * directly and converts every other layout through to_rgb8.
 */
#include "core/media/photo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "base/utf8.h"
#include "platform/image/base64.h"
#include "platform/image/jpeg_encoder.h"

namespace velquist {
namespace {

// 10 attempts 500 ms apart give a file up to 4.5 seconds of waiting before decoding is given up.
constexpr int kDecodeAttempts = 10;
constexpr std::chrono::milliseconds kAttemptPause{500};

// Alpha dropped without blending, grey copied to all three channels, 16 bits rounded to 8.
template <class T>
LargeVector<std::uint8_t> to_rgb8(const LargeVector<T>& samples, int channels) {
  const auto to8 = [](T v) -> std::uint8_t {
    if constexpr (sizeof(T) == 1) {
      return v;
    } else {
      // Rounds to the nearest 8-bit value: 65535 gives 255, 128 gives 0, 129 gives 1.
      return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
    }
  };
  // Any trailing partial pixel is dropped by the integer division.
  const std::size_t pixels = samples.size() / channels;
  LargeVector<std::uint8_t> rgb(pixels * 3);
  const bool grey = channels < 3;
  for (std::size_t i = 0; i < pixels; ++i) {
    const T* p = &samples[i * channels];
    rgb[i * 3] = to8(p[0]);
    rgb[i * 3 + 1] = to8(p[grey ? 0 : 1]);
    rgb[i * 3 + 2] = to8(p[grey ? 0 : 2]);
  }
  return rgb;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_fitted_jpeg(const Image& image, std::uint32_t limit,
                                                     int quality) {
  // The table scaling of the encoder is linear (200 - 2q %) only from 50 up.
  if (quality < 50 || quality > 100) {
    return fail("JPEG quality out of range: " + std::to_string(quality));
  }
  const Image* fitted = &image;
  Image resized;
  if (std::max(image.width, image.height) > limit) {
    // The smaller ratio fits both sides. For 4000 x 3000 with limit 1920, the ratio is 0.48 and
    // the result is 1920 x 1440.
    const double ratio = std::min(double(limit) / image.width, double(limit) / image.height);
    const auto side = [ratio](std::uint32_t v) {
      // A side is never rounded to 0. A 10000 x 1 image at limit 1920 keeps its height of 1.
      return static_cast<std::uint32_t>(std::max(1.0, std::round(v * ratio)));
    };
    auto shrunk = resample_triangle(image, side(image.width), side(image.height));
    if (!shrunk) return fail(shrunk.error());
    resized = std::move(*shrunk);
    fitted = &resized;
  }
  LargeVector<std::uint8_t> converted;
  const std::uint8_t* rgb = nullptr;
  // Only 8-bit samples with exactly three channels skip conversion and are read in place. Grey,
  // alpha and 16-bit layouts all go through to_rgb8.
  const auto* samples8 = std::get_if<0>(&fitted->samples);
  if (samples8 != nullptr && fitted->channels == 3) {
    rgb = samples8->data();
  } else {
    try {
      std::visit([&](const auto& v) { converted = to_rgb8(v, fitted->channels); },
                 fitted->samples);
    } catch (const std::bad_alloc&) {
      return fail("not enough memory to convert the image");
    }
    rgb = converted.data();
  }
  const std::size_t size = std::size_t{fitted->width} * fitted->height * 3;
  return encode_jpeg({rgb, size, fitted->width, fitted->height, JpegPixels::Rgb}, quality);
}

Result<PreparedPhoto> prepare_photo(const std::filesystem::path& path, Clock& clock) {
  // Starts as a failure so the Result has something to assign over. The loop always runs at least
  // once.
  Result<Image> image = fail("not decoded");
  for (int attempt = 1; attempt <= kDecodeAttempts; ++attempt) {
    image = decode_image_file(path);
    if (image) break;
    // No pause follows the last attempt, since nothing is retried after it.
    if (attempt < kDecodeAttempts) clock.sleep_for(kAttemptPause);
  }
  if (!image) {
    return fail(
        image.error().context("画像を読み込めませんでした: " + to_utf8_lossy(path.native())));
  }
  // Both encodings come from the one decoded image, so the file is read only once.
  auto jpeg = encode_fitted_jpeg(*image, 1920, 85);
  if (!jpeg) return fail(jpeg.error());
  const auto preview = encode_fitted_jpeg(*image, 320, 70);
  if (!preview) return fail(preview.error());
  return PreparedPhoto{std::move(*jpeg), "data:image/jpeg;base64," + base64_encode(*preview)};
}

}  // namespace velquist
