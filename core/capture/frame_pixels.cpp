/*
 * Moves pixel rows from a capture's top-down, pitched layout into packed bottom-up frame buffers,
 * and pads or cuts such buffers to the encoder's size. rows_fit is the bounds check that flip_rows
 * runs first; copy_rows_bottom_up builds on flip_rows, and both spread their row work over cores
 * through for_each_row. fit_frame_to_encoder works only on buffers that are already packed.
 */
#include "core/capture/frame_pixels.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <execution>
#include <numeric>

namespace velquist {

bool rows_fit(std::size_t source_size, std::size_t pitch, std::uint32_t width,
              std::uint32_t height) {
  // Rejecting zero here also keeps height - 1 below from wrapping.
  if (width == 0 || height == 0) return false;
  const std::uint64_t row_bytes = 4 * std::uint64_t{width};
  if (pitch < row_bytes) return false;
  std::uint64_t needed = 0;
  // The last row needs only its pixels, not a full pitch: width 2, pitch 12, height 3 needs 12 x 2
  // + 8 = 32 bytes.
  if (__builtin_mul_overflow(std::uint64_t{pitch}, std::uint64_t{height} - 1, &needed) ||
      __builtin_add_overflow(needed, row_bytes, &needed) || source_size < needed) {
    return false;
  }
  // Below 2^62 pixels, 4 x width x height still fits in 64 bits.
  return std::uint64_t{width} * height < (std::uint64_t{1} << 62);
}

namespace {

// Runs `row(i)` for every row index, spread over the available cores.
template <typename RowWork>
void for_each_row(std::uint32_t height, RowWork row) {
  std::vector<std::uint32_t> rows(height);
  std::iota(rows.begin(), rows.end(), 0u);
  // Each call writes only its own row, so the parallel calls never touch the same bytes.
  std::for_each(std::execution::par, rows.begin(), rows.end(), row);
}

}  // namespace

std::optional<FrameBuffer> flip_rows(std::span<const std::uint8_t> source, std::size_t pitch,
                                     std::uint32_t width, std::uint32_t height,
                                     FrameBuffer storage) {
  if (!rows_fit(source.size(), pitch, width, height)) return std::nullopt;
  const std::size_t row_bytes = 4 * std::size_t{width};
  FrameBuffer out = std::move(storage);
  out.resize(row_bytes * height);
  for_each_row(height, [&](std::uint32_t i) {
    // Source row i from the top lands at row height - 1 - i: with height 3, row 0 goes to row 2.
    std::memcpy(out.data() + std::size_t{height - 1 - i} * row_bytes,
                source.data() + std::size_t{i} * pitch, row_bytes);
  });
  return out;
}

std::optional<FrameBuffer> copy_rows_bottom_up(std::span<const std::uint8_t> source,
                                               std::size_t pitch, bool swap_red_blue,
                                               std::uint32_t width, std::uint32_t height) {
  auto out = flip_rows(source, pitch, width, height);
  if (!out) return out;
  const std::size_t row_bytes = 4 * std::size_t{width};
  for_each_row(height, [&](std::uint32_t i) {
    std::uint8_t* to = out->data() + std::size_t{i} * row_bytes;
    for (std::size_t p = 0; p < row_bytes; p += 4) {
      if (swap_red_blue) std::swap(to[p], to[p + 2]);
      // Alpha is forced to 255 whether or not red and blue are exchanged.
      to[p + 3] = 255;
    }
  });
  return out;
}

std::vector<std::uint8_t> fit_frame_to_encoder(std::span<const std::uint8_t> frame,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint32_t encoder_width,
                                               std::uint32_t encoder_height) {
  assert(frame.size() >= std::size_t{width} * height * 4);
  // Zero-filled with alpha 255, any part not covered by the frame stays opaque black.
  std::vector<std::uint8_t> out(std::size_t{encoder_width} * encoder_height * 4, 0);
  for (std::size_t p = 3; p < out.size(); p += 4) out[p] = 255;
  const std::uint32_t rows = std::min(height, encoder_height);
  const std::size_t copy_bytes = std::size_t{std::min(width, encoder_width)} * 4;
  // Counted from the top, row r is the buffer's row (height - 1 - r) in bottom-up storage.
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Both rows are counted from the picture's top, so with height 2 and encoder height 4, r = 0
    // copies row 1 into row 3 and the bottom two rows stay black.
    const std::uint8_t* from = frame.data() + std::size_t{height - 1 - r} * width * 4;
    std::uint8_t* to = out.data() + std::size_t{encoder_height - 1 - r} * encoder_width * 4;
    std::memcpy(to, from, copy_bytes);
  }
  return out;
}

}  // namespace velquist
