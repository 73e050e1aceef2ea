#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velquist {

// Frame buffers handed between capture, recorder and encoder are packed BGRA, 4 bytes per
// pixel, rows stored bottom-up (the first row in memory is the picture's bottom row), no gap
// between rows.

// Copies `height` rows of `width` pixels, stored top-down `pitch` bytes apart in `source`, into
// a new frame buffer; red and blue are exchanged when `swap_red_blue`, and alpha is set to 255.
// Nothing when a size is 0, the pitch is below 4 x width, the source is shorter than
// 4 x width + pitch x (height - 1) bytes, or width x height is 2^62 or more.
std::optional<std::vector<std::uint8_t>> copy_rows_bottom_up(std::span<const std::uint8_t> source,
                                                             std::size_t pitch, bool swap_red_blue,
                                                             std::uint32_t width,
                                                             std::uint32_t height);

// Places a width x height frame buffer at the top-left corner of an opaque black buffer of the
// encoder's size; what does not fit is cut off. `frame` holds width x height pixels.
std::vector<std::uint8_t> fit_frame_to_encoder(std::span<const std::uint8_t> frame,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint32_t encoder_width,
                                               std::uint32_t encoder_height);

}  // namespace velquist
