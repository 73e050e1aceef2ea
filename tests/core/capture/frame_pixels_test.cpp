/*
 * Tests the two pixel helpers used on captured frames. copy_rows_bottom_up must refuse sources too
 * short for the given pitch and size, and it reverses row order. It drops the padding at the end
 * of each row, can exchange bytes 0 and 2 of every pixel, and sets alpha to 255.
 * fit_frame_to_encoder places a bottom-up picture at the top-left of an encoder-sized canvas that
 * is otherwise opaque black.
 */
#include "core/capture/frame_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace velquist {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A source is accepted only if it holds 4 bytes per pixel for the last row plus one full pitch for
// each earlier row. For 3x3 at pitch 16 that is 12 + 16 * 2 = 44 bytes, so 43 is refused.
TEST(CopyRowsBottomUp, RefusesSourcesThatDoNotFit) {
  const struct {
    const char* name;
    std::size_t source_size;
    std::size_t pitch;
    std::uint32_t width;
    std::uint32_t height;
    // Whether copy_rows_bottom_up should return a buffer for this case.
    bool accepted;
  } cases[] = {
      {"exact length: 4w + pitch (h - 1)", 12 + 16 * 2, 16, 3, 3, true},
      {"one byte short", 12 + 16 * 2 - 1, 16, 3, 3, false},
      {"pitch below 4w", 1000, 11, 3, 3, false},
      {"width 0", 1000, 16, 0, 3, false},
      {"height 0", 1000, 16, 3, 0, false},
      {"pitch x height overflows", 1000, SIZE_MAX / 2, 1, 3, false},
  };
  for (const auto& c : cases) {
    const Bytes source(c.source_size, 7);
    // Every source byte is 7, so only the length decides acceptance here, not the content.
    const auto out = copy_rows_bottom_up(source, c.pitch, false, c.width, c.height);
    EXPECT_EQ(out.has_value(), c.accepted) << c.name;
    if (out) {
      // An accepted copy is tightly packed, with no padding: 4 * width * height bytes.
      EXPECT_EQ(out->size(), std::size_t{c.width} * c.height * 4) << c.name;
    }
  }
}

TEST(CopyRowsBottomUp, FlipsRowsSwapsRedBlueAndMakesOpaque) {
  // Two rows of two pixels, 12 bytes apart (4 bytes of padding that must not be copied).
  const Bytes source = {
      1, 2, 3, 0,  4,  5,  6,  9,  0xEE, 0xEE, 0xEE, 0xEE,  // top row
      7, 8, 9, 10, 11, 12, 13, 14,                          // bottom row
  };
  // With the swap off, the bottom source row comes out first and each alpha byte (0, 9, 10, 14)
  // becomes 255. The 0xEE padding never appears in the output.
  const auto kept = copy_rows_bottom_up(source, 12, false, 2, 2);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Bytes(kept->begin(), kept->end()), (Bytes{7, 8, 9, 255, 11, 12, 13, 255, 1, 2, 3, 255, 4, 5, 6, 255}));
  // With the swap on, bytes 0 and 2 of each pixel trade places, so 1, 2, 3 becomes 3, 2, 1.
  const auto swapped = copy_rows_bottom_up(source, 12, true, 2, 2);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(Bytes(swapped->begin(), swapped->end()), (Bytes{9, 8, 7, 255, 13, 12, 11, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
}

// A bottom-up buffer whose pixel (x, y from the top) holds the bytes {x, y, 100, 255}.
Bytes numbered(std::uint32_t width, std::uint32_t height) {
  Bytes out;
  // Buffer row 0 is the bottom of the picture, so it holds y = height - 1.
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t y = height - 1 - row;
    for (std::uint32_t x = 0; x < width; ++x) {
      out.insert(out.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 100, 255});
    }
  }
  return out;
}

TEST(FitFrameToEncoder, AnchorsTopLeftOnOpaqueBlack) {
  const struct {
    std::uint32_t width, height, encoder_width, encoder_height;
  } cases[] = {{2, 2, 4, 3}, {5, 5, 4, 4}, {4, 4, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " into " << c.encoder_width
                                    << "x" << c.encoder_height);
    const Bytes out = fit_frame_to_encoder(numbered(c.width, c.height), c.width, c.height,
                                           c.encoder_width, c.encoder_height);
    ASSERT_EQ(out.size(), std::size_t{c.encoder_width} * c.encoder_height * 4);
    for (std::uint32_t y = 0; y < c.encoder_height; ++y) {
      for (std::uint32_t x = 0; x < c.encoder_width; ++x) {
        // The output is bottom-up too, so picture row y sits at buffer row encoder_height - 1 - y.
        const std::uint8_t* p = &out[((c.encoder_height - 1 - y) * c.encoder_width + x) * 4];
        const Bytes pixel(p, p + 4);
        // Only pixels that exist in the source keep their numbered bytes. Everything to the right
        // or below is 0, 0, 0, 255.
        const bool inside = x < c.width && y < c.height;
        const Bytes expected =
            inside ? Bytes{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 100, 255}
                   : Bytes{0, 0, 0, 255};
        EXPECT_EQ(pixel, expected) << "at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace velquist
