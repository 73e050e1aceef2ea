/*
 * Tests poster_tint_of_file, which returns the mean colour of each quadrant of an image file as
 * lower-case hex triples joined by commas; a missing or undecodable file gives an error.
 */
#include "core/media/poster_tint.h"

#include <gtest/gtest.h>

#include "tests/support/image_fixtures.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// A w x h RGB PNG whose quadrants have the given colours (top-left, top-right, bottom-left,
// bottom-right).
std::vector<std::uint8_t> quadrant_png(std::uint32_t w, std::uint32_t h, std::array<Rgb, 4> q) {
  test::PngFixture png{w, h};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // 0 or 2 picks the top or bottom half, plus 1 for the right half; with odd sizes such as
      // 7x5, the middle row and column fall into the bottom and right quadrants.
      const Rgb& c = q[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      png.rows.insert(png.rows.end(), c.begin(), c.end());
    }
  }
  return test::make_png(png);
}

// The even sizes split cleanly and the odd 7x5 case is all one colour, so every expected mean is
// exact.
TEST(PosterTint, MeanColourOfEachQuadrantInReadingOrder) {
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255},
      black{0, 0, 0}, odd{0x12, 0x0a, 0xf3};
  const struct {
    std::uint32_t w, h;
    std::array<Rgb, 4> quadrants;
    std::string tint;
  } cases[] = {
      {32, 32, {red, green, blue, white}, "ff0000,00ff00,0000ff,ffffff"},
      {7, 5, {red, red, red, red}, "ff0000,ff0000,ff0000,ff0000"},
      {640, 360, {black, black, black, black}, "000000,000000,000000,000000"},
      {64, 64, {odd, odd, odd, odd}, "120af3,120af3,120af3,120af3"},
  };
  const auto dir = test::make_temp_dir("tint");
  for (const auto& c : cases) {
    const auto file = dir / "poster.png";
    test::write_bytes(file, quadrant_png(c.w, c.h, c.quadrants));
    const auto tint = poster_tint_of_file(file);
    ASSERT_TRUE(tint) << tint.error().full_text();
    EXPECT_EQ(*tint, c.tint) << c.w << "x" << c.h;
    // Four six-digit values and three commas make 27 characters.
    EXPECT_EQ(tint->size(), 27u);
  }
}

TEST(PosterTint, UnreadablePosterIsAnError) {
  const auto dir = test::make_temp_dir("tint");
  EXPECT_FALSE(poster_tint_of_file(dir / "missing.png"));
  test::write_bytes(dir / "junk.png", {1, 2, 3});
  EXPECT_FALSE(poster_tint_of_file(dir / "junk.png"));
}

}  // namespace
}  // namespace velquist
