/*
 * Tests write_poster_jpeg, which turns a bottom-up, 4-bytes-per-pixel buffer into a JPEG file. The
 * main test decodes the file to check that the picture comes out upright with the right colours.
 * It then inspects the JPEG structure: baseline frame, three components without subsampling, and
 * quantisation tables scaled for quality 75. The other tests cover a buffer one byte short and an
 * unwritable path.
 */
#include "core/capture/poster_jpeg.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/image/image.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// A bottom-up BGRA buffer whose upper half is red and lower half blue, alpha 0.
std::vector<std::uint8_t> red_over_blue(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> buffer;
  for (std::uint32_t row = 0; row < height; ++row) {
    // The row counted from the top is height - 1 - row; the first height / 2 of those are red
    // (byte 0 = 0, byte 2 = 255), the rest blue.
    const bool upper = height - 1 - row < height / 2;
    for (std::uint32_t x = 0; x < width; ++x) {
      buffer.insert(buffer.end(),
                    {std::uint8_t(upper ? 0 : 255), 0, std::uint8_t(upper ? 255 : 0), 0});
    }
  }
  return buffer;
}

TEST(WritePosterJpeg, WritesAnUprightBaselineJpegAtQuality75) {
  const fs::path path = test::make_temp_dir() / "poster.jpg";
  ASSERT_TRUE(write_poster_jpeg(path, red_over_blue(48, 32), 48, 32));

  const auto image = decode_image_file(path);
  ASSERT_TRUE(image) << image.error().full_text();
  ASSERT_EQ(image->width, 48u);
  ASSERT_EQ(image->height, 32u);
  // The alpha bytes, all 0 in the input, are not carried: the decoded image has three channels.
  ASSERT_EQ(image->channels, 3);
  const auto& rgb = std::get<0>(image->samples);
  const auto at = [&](int x, int y) { return &rgb[(y * 48 + x) * 3]; };
  // Red must be at y = 4 (near the top), which proves the bottom-up rows were flipped upright.
  EXPECT_GT(at(24, 4)[0], 230);  // red on top
  EXPECT_LT(at(24, 4)[2], 30);
  EXPECT_LT(at(24, 28)[0], 30);  // blue at the bottom
  EXPECT_GT(at(24, 28)[2], 230);

  const auto jpeg = test::inspect_jpeg(test::read_bytes(path));
  ASSERT_TRUE(jpeg.valid);
  // 0xC0 is the baseline DCT frame marker.
  EXPECT_EQ(jpeg.frame_marker, 0xC0);
  ASSERT_EQ(jpeg.components.size(), 3u);
  // 0x11 means horizontal and vertical sampling factors of 1 for every component, so no chroma
  // subsampling.
  for (const auto& component : jpeg.components) EXPECT_EQ(component.sampling, 0x11);
  // The standard tables at half scale: luminance 16, 11, 12 and chrominance 17, 18, 18.
  ASSERT_GE(jpeg.tables[0].size(), 3u);
  ASSERT_GE(jpeg.tables[1].size(), 3u);
  // Quality 75 scales the tables to 50 %, rounded: (16 * 50 + 50) / 100 = 8, 11 gives 6 and 12
  // gives 6.
  EXPECT_EQ(std::vector(jpeg.tables[0].begin(), jpeg.tables[0].begin() + 3),
            (std::vector{8, 6, 6}));
  // The chrominance values round the same way: 17 gives 9 and 18 gives 9.
  EXPECT_EQ(std::vector(jpeg.tables[1].begin(), jpeg.tables[1].begin() + 3),
            (std::vector{9, 9, 9}));
}

TEST(WritePosterJpeg, ShortBufferFailsBeforeCreatingTheFile) {
  const fs::path path = test::make_temp_dir() / "poster.jpg";
  auto buffer = red_over_blue(48, 32);
  // Removing one byte leaves the buffer 1 short of 48 * 32 * 4. That must be refused before
  // anything is written.
  buffer.pop_back();
  const auto written = write_poster_jpeg(path, buffer, 48, 32);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().full_text(), "ポスターの画素数が合いません");
  EXPECT_FALSE(fs::exists(path));
}

TEST(WritePosterJpeg, FileErrorIsReturned) {
  const fs::path path = test::make_temp_dir() / "missing" / "poster.jpg";
  // The parent directory does not exist, so opening the file fails and the error is returned
  // rather than thrown.
  EXPECT_FALSE(write_poster_jpeg(path, red_over_blue(16, 16), 16, 16));
}

}  // namespace
}  // namespace velquist
