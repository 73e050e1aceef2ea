#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "platform/image/image.h"

namespace velquist {

// A clip's poster in the two forms the engine needs.
struct PreparedPhoto {
  std::vector<std::uint8_t> jpeg;  // longer side at most 1920 px, quality 85
  std::string thumb;               // "data:image/jpeg;base64,..." of at most 320 px, quality 70
};

// Decodes the poster (up to 10 attempts, 500 ms apart, so a file still being written is
// picked up) and encodes both JPEGs from that one decoded image. Blocks on `clock`; run it off
// the async workers.
Result<PreparedPhoto> prepare_photo(const std::filesystem::path& path,
                                    Clock& clock = system_clock());

// Shrinks the image so its longer side is at most `limit` (never enlarges), converts it to
// 8-bit RGB and encodes it as a baseline 4:4:4 JPEG of `quality` (50..100).
Result<std::vector<std::uint8_t>> encode_fitted_jpeg(const Image& image, std::uint32_t limit,
                                                     int quality);

}  // namespace velquist
