/*
 * Checks that the frame holds at least width × height × 4 bytes, then writes it through the JPEG
 * writer as bottom-up BGRA at quality 75.
 */
#include "core/capture/poster_jpeg.h"

#include "platform/image/jpeg_encoder.h"

namespace velquist {

Result<void> write_poster_jpeg(const std::filesystem::path& path,
                               std::span<const std::uint8_t> frame, std::uint32_t width,
                               std::uint32_t height) {
  std::uint64_t bytes = 0;
  // Both the product and the × 4 are taken in 64 bits, and an overflowing size fails like a short
  // buffer.
  if (__builtin_mul_overflow(std::uint64_t{width} * height, 4, &bytes) || frame.size() < bytes) {
    return fail("ポスターの画素数が合いません");
  }
  const JpegSource source{frame.data(), frame.size(), width, height, JpegPixels::BgraBottomUp};
  return write_jpeg_file(path, source, 75);
}

}  // namespace velquist
