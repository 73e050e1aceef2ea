#pragma once

#include <cstdint>
#include <filesystem>
#include <variant>

#include "base/error.h"
#include "base/large_buffer.h"

namespace velquist {

// A decoded picture in the file's own sample format: `channels` interleaved samples per pixel
// (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), rows top-down without gaps, 8 or 16 bits per
// sample (16-bit samples in host byte order). The decoders and the resampler write every sample,
// so the storage is not zero-filled first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::variant<LargeVector<std::uint8_t>, LargeVector<std::uint16_t>> samples;

  [[nodiscard]] bool is_16bit() const { return samples.index() == 1; }
};

// Largest width or height a file may declare, and the largest decoded size, both checked
// against the file's header before the pixels are allocated.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImageBytes = 512ull << 20;

// Reads and decodes a JPEG or PNG file. The format comes from the content's signature, else
// from the name's extension (case-insensitive). A truncated JPEG counts as damaged. Only a
// regular file of at most kMaxImageBytes is read; running out of memory is an error value.
Result<Image> decode_image_file(const std::filesystem::path& path);

// Resizes with a separable triangle (tent) filter in floating point on every channel, alpha
// included; the support widens with the reduction ratio. Same format as the input; the same
// size gives a copy. Fails only when memory runs out.
Result<Image> resample_triangle(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace velquist
