#pragma once

// The format decoders behind decode_image_file; each takes the whole file's bytes.

#include <cstdint>
#include <span>

#include "platform/image/image.h"

namespace velquist::image_detail {

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes);
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

// Refuses a header whose size exceeds kMaxImageSide or kMaxImageBytes once decoded.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height,
                              std::uint64_t bytes_per_pixel);

}  // namespace velquist::image_detail
