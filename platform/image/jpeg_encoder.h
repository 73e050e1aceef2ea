#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"

namespace velquist {

// How the pixels handed to the JPEG encoder are laid out.
enum class JpegPixels {
  Rgb,           // 3 bytes R, G, B per pixel, rows top-down
  BgraBottomUp,  // 4 bytes B, G, R, A per pixel (A ignored), rows bottom-up
};

// Packed pixels without gaps between rows.
struct JpegSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  JpegPixels layout = JpegPixels::Rgb;
};

// Baseline JPEG, JFIF 1.02 with 1:1 density, YCbCr with every component sampled 1x1, the
// standard tables scaled for `quality` (1..100) and the standard Huffman tables.
Result<std::vector<std::uint8_t>> encode_jpeg(const JpegSource& source, int quality);

// The same encoding written to `path` (created or truncated) through an 8 KiB buffer.
Result<void> write_jpeg_file(const std::filesystem::path& path, const JpegSource& source,
                             int quality);

}  // namespace velquist
