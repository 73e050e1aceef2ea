/*
 * Tests encode_fitted_jpeg and prepare_photo. The encoder fits the longer side to a limit without
 * enlarging and writes three-component JPEGs. prepare_photo waits for a poster file, retrying on a
 * FakeClock, then returns a full JPEG and a base64 data-URL thumbnail. The images are checked
 * through inspect_jpeg or by decoding them again.
 */
#include "core/media/photo.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_clock.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using test::inspect_jpeg;

Image grey_image(std::uint32_t w, std::uint32_t h) {
  // A single-channel 8-bit image with every sample at 90; the product w*h is computed in size_t
  // rather than in 32 bits.
  return {w, h, 1, LargeVector<std::uint8_t>(std::size_t{w} * h, 90)};
}

// Decodes plain base64 for the thumbnail check and stops at the first padding character.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    // Once 8 or more bits are pending, the top 8 of them become a byte, and the uint8_t cast drops
    // any bits above those.
    if ((count += 6) >= 8) out.push_back(static_cast<std::uint8_t>(bits >> (count -= 8)));
  }
  return out;
}

// The scale is the limit over the longer side, capped at 1. For example, 1081x1920 at 320 gives
// 1081*320/1920 = 180.17, which rounds to 180, while 100x50 stays 100x50 under either limit.
TEST(EncodeFittedJpeg, FitsTheLongerSideWithoutEnlarging) {
  const struct {
    std::uint32_t w, h, limit;
    int out_w, out_h;
  } cases[] = {
      {2560, 1440, 1920, 1920, 1080}, {1920, 1080, 320, 320, 180}, {1, 5000, 320, 1, 320},
      {100, 50, 1920, 100, 50},       {100, 50, 320, 100, 50},     {1081, 1920, 320, 180, 320},
      {3, 1000, 320, 1, 320},  // 0.96 rounds to 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.limit));
    const auto jpeg = encode_fitted_jpeg(grey_image(c.w, c.h), c.limit, 85);
    ASSERT_TRUE(jpeg) << jpeg.error().full_text();
    const auto s = inspect_jpeg(*jpeg);
    EXPECT_EQ(s.width, c.out_w);
    EXPECT_EQ(s.height, c.out_h);
    // Even the one-channel grey input comes out with three components.
    EXPECT_EQ(s.components.size(), 3u);
  }
  // Quality values of 49 and 101 are rejected.
  EXPECT_FALSE(encode_fitted_jpeg(grey_image(8, 8), 320, 49));
  EXPECT_FALSE(encode_fitted_jpeg(grey_image(8, 8), 320, 101));
}

// Two channels are read as grey plus alpha and four as RGBA. 16-bit samples drop to 8 bits (0x8080
// to 128, 0xFFFF to 255), and alpha is discarded rather than blended, so a fully transparent pixel
// keeps its colour.
TEST(EncodeFittedJpeg, ConvertsEveryFormatToRgbDroppingAlpha) {
  const struct {
    Image image;
    std::vector<int> rgb;
  } cases[] = {
      {{4, 4, 2, LargeVector<std::uint16_t>(32, 0x8080)}, {128, 128, 128}},  // alpha 0x8080 too
      {{4, 4, 4, LargeVector<std::uint8_t>(64, 0)}, {0, 0, 0}},
      {{4, 4, 4,
        [] {
          LargeVector<std::uint8_t> v;
          for (int i = 0; i < 16; ++i) v.insert(v.end(), {200, 40, 90, 0});
          return v;
        }()},
       {200, 40, 90}},
      {{4, 4, 3, LargeVector<std::uint16_t>(48, 0xFFFF)}, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    const auto jpeg = encode_fitted_jpeg(c.image, 320, 100);
    ASSERT_TRUE(jpeg);
    const auto path = test::make_temp_dir("photo") / "x.jpg";
    test::write_bytes(path, *jpeg);
    const auto decoded = decode_image_file(path);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->channels, 3);
    const auto& px = std::get<0>(decoded->samples);
    // Even quality 100 is lossy, so each channel may be off by up to 2.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], c.rgb[k], 2) << k;
  }
}

TEST(PreparePhoto, MissingFileGivesTenAttemptsAndTheContext) {
  const auto dir = test::make_temp_dir("photo");
  for (const std::string name : {"poster.jpg", "poster\xFF.jpg"}) {
    test::FakeClock clock;
    const auto result = prepare_photo(dir / name, clock);
    ASSERT_FALSE(result);
    // Ten reads of a missing file need nine 500 ms pauses between them.
    EXPECT_EQ(clock.sleeps(),
              std::vector<std::chrono::milliseconds>(9, std::chrono::milliseconds(500)));
    // A name byte that is not valid UTF-8 appears in the error text as the UTF-8 replacement
    // character.
    const std::string shown = name == "poster.jpg" ? name : "poster\xEF\xBF\xBD.jpg";
    EXPECT_EQ(result.error().full_text(), "画像を読み込めませんでした: " + (dir / shown).string() +
                                              ": No such file or directory");
  }
}

TEST(PreparePhoto, PicksUpAPosterThatAppearsOrFinishesLate) {
  const auto dir = test::make_temp_dir("photo");
  const auto png = test::make_png({.width = 2560,
                                   .height = 1440,
                                   .colour_type = 0,
                                   .rows = std::vector<std::uint8_t>(2560 * 1440, 77)});
  const auto full = *encode_fitted_jpeg(grey_image(64, 48), 64, 90);
  // The last third of a valid JPEG is cut off, so the file exists but must fail to decode until it
  // is rewritten.
  const std::vector<std::uint8_t> half(full.begin(), full.end() - full.size() / 3);
  const struct {
    const char* name;
    std::vector<std::uint8_t> at_start;  // empty: no file yet
    std::vector<std::uint8_t> after_third_pause;
    int width, height;
  } cases[] = {
      {"late.png", {}, png, 1920, 1080},
      {"written.jpg", half, full, 64, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    if (!c.at_start.empty()) test::write_bytes(path, c.at_start);
    test::FakeClock clock;
    clock.at(std::chrono::milliseconds(1500),
             [&] { test::write_bytes(path, c.after_third_pause); });  // the third pause's end
    const auto photo = prepare_photo(path, clock);
    ASSERT_TRUE(photo) << photo.error().full_text();
    // Exactly three pauses: the read right after the third pause succeeds, whether the file was
    // absent or truncated before.
    EXPECT_EQ(clock.sleeps().size(), 3u);

    const auto big = inspect_jpeg(photo->jpeg);
    // The 2560x1440 PNG is fitted to 1920x1080, while the 64x48 JPEG keeps its size.
    EXPECT_EQ(big.width, c.width);
    EXPECT_EQ(big.height, c.height);
    EXPECT_EQ(std::vector<int>(big.tables[0].begin(), big.tables[0].begin() + 3),
              (std::vector<int>{5, 3, 4}));

    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(photo->thumb.rfind(prefix, 0), 0u);
    const std::string_view b64 = std::string_view(photo->thumb).substr(prefix.size());
    // Padded base64 always has a length divisible by 4.
    EXPECT_EQ(b64.size() % 4, 0u);
    const auto thumb = inspect_jpeg(base64_decode(b64));
    EXPECT_TRUE(thumb.valid);
    // The thumbnail's longer side is capped at 320, so 1920 becomes 320 and 64 stays 64.
    EXPECT_EQ(std::max(thumb.width, thumb.height), std::min(std::max(c.width, c.height), 320));
    EXPECT_EQ(std::vector<int>(thumb.tables[0].begin(), thumb.tables[0].begin() + 3),
              (std::vector<int>{10, 7, 7}));
  }
}

}  // namespace
}  // namespace velquist
