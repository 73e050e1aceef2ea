#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/large_buffer.h"

namespace velquist {

// Frame buffers handed between capture, recorder and encoder are packed BGRA, 4 bytes per
// pixel, rows stored bottom-up (the first row in memory is the picture's bottom row), no gap
// between rows. Every copy writes them whole, so their storage is not zero-filled first.
using FrameBuffer = LargeVector<std::uint8_t>;

// Whether `height` rows of `width` pixels, stored top-down `pitch` bytes apart, lie within
// `source_size` bytes: no size is 0, the pitch is at least 4 x width, the source holds
// 4 x width + pitch x (height - 1) bytes, and width x height is below 2^62.
bool rows_fit(std::size_t source_size, std::size_t pitch, std::uint32_t width,
              std::uint32_t height);

// Copies `height` rows of `width` pixels, stored top-down `pitch` bytes apart in `source`, into
// a frame buffer, bytes as they are (alpha too). Nothing unless the rows fit. `storage` is
// reused when given (resized to fit): memory touched beforehand is cheaper to fill than fresh.
std::optional<FrameBuffer> flip_rows(std::span<const std::uint8_t> source, std::size_t pitch,
                                     std::uint32_t width, std::uint32_t height,
                                     FrameBuffer storage = {});

// The same copy with red and blue exchanged when `swap_red_blue`, and alpha set to 255.
std::optional<FrameBuffer> copy_rows_bottom_up(std::span<const std::uint8_t> source,
                                               std::size_t pitch, bool swap_red_blue,
                                               std::uint32_t width, std::uint32_t height);

// Places a width x height frame buffer at the top-left corner of an opaque black buffer of the
// encoder's size; what does not fit is cut off. `frame` holds width x height pixels.
std::vector<std::uint8_t> fit_frame_to_encoder(std::span<const std::uint8_t> frame,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint32_t encoder_width,
                                               std::uint32_t encoder_height);

}  // namespace velquist
