/*
 * Tests JPEG encoding, image decoding from files, triangle resampling and Base64 encoding.
 * gradient() builds a known RGB picture that is encoded with encode_jpeg and then either inspected
 * marker by marker with inspect_jpeg or written to a temporary file and decoded back through
 * decode_image_file. PNG inputs come from make_png fixtures, so each decoding rule is tested on
 * small, exact sample lists. An Image holds its samples in a variant of 8-bit or 16-bit vectors.
 * solid() and samples_of() build and flatten that variant so results of either width compare as
 * 16-bit lists.
 */
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/image/base64.h"
#include "platform/image/jpeg_encoder.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using test::inspect_jpeg;
using test::make_png;
using test::write_bytes;

// A smooth RGB test picture, top-down.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Red rises from 0 to 255 across the width and green down the height, so w and h must each
      // be at least 2 to avoid dividing by zero.
      rgb.push_back(static_cast<std::uint8_t>(x * 255 / (w - 1)));
      rgb.push_back(static_cast<std::uint8_t>(y * 255 / (h - 1)));
      rgb.push_back(160);
    }
  }
  return rgb;
}

// On a failed encode, this records a test failure and returns an empty buffer instead of throwing.
std::vector<std::uint8_t> encode_gradient(std::uint32_t w, std::uint32_t h, int quality) {
  const auto rgb = gradient(w, h);
  auto jpeg = encode_jpeg({rgb.data(), rgb.size(), w, h, JpegPixels::Rgb}, quality);
  EXPECT_TRUE(jpeg.has_value());
  return jpeg.value_or(std::vector<std::uint8_t>{});
}

// Each call writes to a new temporary directory, so the file name alone carries the extension
// under test.
Result<Image> decode_bytes(const std::vector<std::uint8_t>& bytes, const char* name) {
  const auto path = test::make_temp_dir("img") / name;
  write_bytes(path, bytes);
  return decode_image_file(path);
}

TEST(JpegEncoder, BaselineJfif102WithoutSubsamplingAndScaledTables) {
  const struct {
    int quality;
    std::vector<int> luma;
    std::vector<int> chroma;
  } cases[] = {
      {85, {5, 3, 4}, {5, 5, 5}},
      {70, {10, 7, 7}, {10, 11, 11}},
      {75, {8, 6, 6}, {9, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    const auto s = inspect_jpeg(encode_gradient(40, 30, c.quality));
    ASSERT_TRUE(s.valid);
    // 0xC0 is the baseline frame marker, and the only APP marker is APP0, the JFIF header.
    EXPECT_EQ(s.frame_marker, 0xC0);
    EXPECT_EQ(s.jfif_major, 1);
    EXPECT_EQ(s.jfif_minor, 2);
    EXPECT_EQ(s.density_unit, 0);
    EXPECT_EQ(s.x_density, 1);
    EXPECT_EQ(s.y_density, 1);
    EXPECT_EQ(s.app_markers, std::vector<int>{0xE0});
    EXPECT_EQ(s.width, 40);
    EXPECT_EQ(s.height, 30);
    ASSERT_EQ(s.components.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.components[i].id, i + 1);
      // 0x11 means one-by-one sampling for every component, with no chroma subsampling. Component
      // 1 uses table 0 and the two chroma components use table 1.
      EXPECT_EQ(s.components[i].sampling, 0x11);
      EXPECT_EQ(s.components[i].table, i == 0 ? 0 : 1);
    }
    // Only the first three entries of each quantisation table are compared, per quality.
    EXPECT_EQ(std::vector<int>(s.tables[0].begin(), s.tables[0].begin() + 3), c.luma);
    EXPECT_EQ(std::vector<int>(s.tables[1].begin(), s.tables[1].begin() + 3), c.chroma);
  }
}

TEST(JpegEncoder, BottomUpBgraEncodesLikeTheSameRgbPicture) {
  const std::uint32_t w = 17, h = 9;
  const auto rgb = gradient(w, h);
  std::vector<std::uint8_t> bgra;
  // y counts down from h-1 to 0, so rows are stored bottom-up, each pixel as B, G, R and an alpha
  // of 7. The alpha value must not change the output.
  for (std::uint32_t y = h; y-- > 0;) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[(y * w + x) * 3];
      bgra.insert(bgra.end(), {p[2], p[1], p[0], 7});
    }
  }
  const auto from_rgb = encode_jpeg({rgb.data(), rgb.size(), w, h, JpegPixels::Rgb}, 75);
  const auto from_bgra =
      encode_jpeg({bgra.data(), bgra.size(), w, h, JpegPixels::BgraBottomUp}, 75);
  ASSERT_TRUE(from_rgb && from_bgra);
  // The two pixel layouts must give byte-identical files, not merely similar pictures.
  EXPECT_EQ(*from_rgb, *from_bgra);

  const auto path = test::make_temp_dir("img") / "poster.jpg";
  ASSERT_TRUE(
      write_jpeg_file(path, {bgra.data(), bgra.size(), w, h, JpegPixels::BgraBottomUp}, 75));
  EXPECT_EQ(test::read_bytes(path), *from_rgb);
}

TEST(JpegEncoder, RefusesAShortBufferAndAnUnwritableFile) {
  const auto rgb = gradient(8, 8);
  // The buffer is one byte short of 8 × 8 × 3 = 192.
  EXPECT_FALSE(encode_jpeg({rgb.data(), rgb.size() - 1, 8, 8, JpegPixels::Rgb}, 85));
  // A zero width is refused even with a full buffer.
  EXPECT_FALSE(encode_jpeg({rgb.data(), rgb.size(), 0, 8, JpegPixels::Rgb}, 85));
  const auto missing_dir = test::make_temp_dir("img") / "no" / "x.jpg";
  // The parent directory does not exist, so the write fails instead of creating it.
  EXPECT_FALSE(write_jpeg_file(missing_dir, {rgb.data(), rgb.size(), 8, 8, JpegPixels::Rgb}, 85));
}

TEST(DecodeImageFile, JpegRoundTripKeepsSizeAndColours) {
  const auto decoded = decode_bytes(encode_gradient(64, 48, 95), "a.jpg");
  ASSERT_TRUE(decoded) << decoded.error().full_text();
  EXPECT_EQ(decoded->width, 64u);
  EXPECT_EQ(decoded->height, 48u);
  EXPECT_EQ(decoded->channels, 3);
  ASSERT_FALSE(decoded->is_16bit());
  // Index 0 of the samples variant is the 8-bit vector, which is safe to read after the is_16bit()
  // check above.
  const auto& px = std::get<0>(decoded->samples);
  const auto original = gradient(64, 48);
  int worst = 0;
  for (std::size_t i = 0; i < px.size(); ++i)
    worst = std::max(worst, std::abs(px[i] - original[i]));
  // At quality 95, no decoded sample may differ from the source by more than 12.
  EXPECT_LE(worst, 12);
}

TEST(DecodeImageFile, TruncatedJpegFails) {
  // Cut in the middle of the entropy-coded data, as a poster still being written is.
  auto jpeg = encode_gradient(64, 48, 85);
  const std::uint8_t sos[] = {0xFF, 0xDA};
  // The start-of-scan marker begins the entropy-coded data.
  const auto scan = std::search(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
  ASSERT_NE(scan, jpeg.end());
  // The cut falls halfway between the scan marker and the end. For example, a marker at offset 600
  // in 1400 bytes leaves 1000 bytes.
  jpeg.resize((scan - jpeg.begin() + jpeg.size()) / 2);
  const auto decoded = decode_bytes(jpeg, "half.jpg");
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().full_text().find("Premature end"), std::string::npos)
      << decoded.error().full_text();
}

TEST(DecodeImageFile, OversizeHeadersAreRefused) {
  auto jpeg = encode_gradient(16, 16, 85);
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    // In the baseline frame header, bytes i+5..i+6 hold the height and i+7..i+8 the width, each
    // big-endian.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 0x4E;  // 20000 x 20000
      jpeg[i + 6] = jpeg[i + 8] = 0x20;
      break;
    }
  }
  const auto big_jpeg = decode_bytes(jpeg, "big.jpg");
  ASSERT_FALSE(big_jpeg);
  EXPECT_EQ(big_jpeg.error().full_text(), "image too large: 20000x20000");

  // Headers only: the pixel data is missing, so only a check made before reading it passes
  // our own message through. The second is within the side limit but over the decoded size.
  const struct {
    test::PngFixture png;
    std::string error;
  } pngs[] = {
      {{.width = 16385, .height = 1, .colour_type = 0}, "PNG: Invalid IHDR data"},
      {{.width = 16384, .height = 8192, .bit_depth = 16, .colour_type = 6},
       "image too large: 16384x8192"},
  };
  for (const auto& c : pngs) {
    // The second fixture decodes to 16384 × 8192 pixels × 4 channels × 2 bytes = 1 GiB, which must
    // be refused from the header alone.
    const auto decoded = decode_bytes(make_png(c.png), "big.png");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().full_text(), c.error);
  }
}

TEST(DecodeImageFile, ContentDecidesElseTheExtension) {
  const test::PngFixture one_pixel{.rows = {10, 20, 30}};
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'};
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* name;
    int channels;  // 0: fails
    std::string error_start;
  } cases[] = {
      {make_png(one_pixel), "poster.jpg", 3, ""},
      {encode_gradient(8, 8, 85), "poster.png", 3, ""},
      {encode_gradient(8, 8, 85), "poster", 3, ""},
      {garbage, "poster.png", 0, "PNG: "},
      {garbage, "poster.PNG", 0, "PNG: "},
      {garbage, "poster.JPeG", 0, "JPEG: "},
      {garbage, "poster.bin", 0, "the image format could not be determined"},
      {{}, "empty.gif", 0, "the image format could not be determined"},
  };
  // The content signature decides the format first. Only unrecognised bytes fall back to the
  // extension, which is matched without regard to case. An unknown extension or an empty file
  // cannot be decoded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_bytes(c.bytes, c.name);
    if (c.channels == 0) {
      ASSERT_FALSE(decoded);
      // rfind(prefix, 0) == 0 tests that the message starts with the expected prefix.
      EXPECT_EQ(decoded.error().full_text().rfind(c.error_start, 0), 0u)
          << decoded.error().full_text();
    } else {
      ASSERT_TRUE(decoded) << decoded.error().full_text();
      EXPECT_EQ(decoded->channels, c.channels);
    }
  }
  const auto missing = decode_image_file(test::make_temp_dir("img") / "missing.jpg");
  ASSERT_FALSE(missing);
  // A missing file reports the system's own message with no prefix.
  EXPECT_EQ(missing.error().full_text(), "No such file or directory");
}

TEST(DecodeImageFile, PngKeepsItsOwnSampleFormat) {
  const struct {
    const char* name;
    test::PngFixture png;
    int channels;
    std::vector<std::uint16_t> samples;  // as decoded
  } cases[] = {
      {"16-bit grey+alpha",
       {.width = 2,
        .bit_depth = 16,
        .colour_type = 4,
        .rows = {0x12, 0x34, 0xFF, 0xFF, 0, 1, 0x80, 0}},
       2,
       {0x1234, 0xFFFF, 0x0001, 0x8000}},
      {"palette with transparency",
       {.width = 2,
        .colour_type = 3,
        .rows = {1, 0},
        .palette = {1, 2, 3, 4, 5, 6},
        .transparency = {9}},
       4,
       {4, 5, 6, 255, 1, 2, 3, 9}},
      {"1-bit grey",
       {.width = 3, .bit_depth = 1, .colour_type = 0, .rows = {0b10100000}},
       1,
       {255, 0, 255}},
      {"8-bit RGBA", {.colour_type = 6, .rows = {1, 2, 3, 4}}, 4, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For example, in the palette case index 1 gives colour 4, 5, 6 with alpha 255, since the
    // transparency list has only one entry. Index 0 gives 1, 2, 3 with alpha 9. The 1-bit row 101
    // expands to 255, 0, 255.
    const auto decoded = decode_bytes(make_png(c.png), "x.png");
    ASSERT_TRUE(decoded) << decoded.error().full_text();
    EXPECT_EQ(decoded->width, c.png.width);
    EXPECT_EQ(decoded->channels, c.channels);
    EXPECT_EQ(decoded->is_16bit(), c.png.bit_depth == 16);
    std::vector<std::uint16_t> got;
    // Widening either vector width to 16 bits lets one expected list serve every case.
    std::visit([&](const auto& v) { got.assign(v.begin(), v.end()); }, decoded->samples);
    EXPECT_EQ(got, c.samples);
  }
}

// Repeats one pixel w × h times, stored as 8-bit or 16-bit samples as chosen by wide. The channel
// count is the pixel's length.
Image solid(std::uint32_t w, std::uint32_t h, std::vector<std::uint16_t> pixel, bool wide) {
  Image image{w, h, static_cast<int>(pixel.size()), {}};
  std::vector<std::uint16_t> all;
  for (std::uint32_t i = 0; i < w * h; ++i) all.insert(all.end(), pixel.begin(), pixel.end());
  if (wide) {
    image.samples = LargeVector<std::uint16_t>(all.begin(), all.end());
  } else {
    image.samples = LargeVector<std::uint8_t>(all.begin(), all.end());
  }
  return image;
}

std::vector<std::uint16_t> samples_of(const Image& image) {
  std::vector<std::uint16_t> out;
  std::visit([&](const auto& v) { out.assign(v.begin(), v.end()); }, image.samples);
  return out;
}

TEST(ResampleTriangle, SolidColoursStaySolidInTheirFormat) {
  const struct {
    std::vector<std::uint16_t> pixel;
    bool wide;
  } cases[] = {{{10, 200, 30, 77}, false}, {{65535, 1, 40000}, true}, {{128, 3}, false}};
  for (const auto& c : cases) {
    // Sizes are checked both smaller and larger than the 19 × 11 source.
    for (auto [w, h] : {std::pair{7u, 3u}, std::pair{33u, 40u}}) {
      const Image out = resample_triangle(solid(19, 11, c.pixel, c.wide), w, h).value();
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      EXPECT_EQ(out.is_16bit(), c.wide);
      EXPECT_EQ(samples_of(out), samples_of(solid(w, h, c.pixel, c.wide)));
    }
  }
}

TEST(ResampleTriangle, AveragesOnReductionAndInterpolatesOnEnlargement) {
  Image pair{2, 1, 1, LargeVector<std::uint8_t>{0, 255}};
  // Averaging 0 and 255 gives 127.5, which rounds to 128.
  EXPECT_EQ(samples_of(resample_triangle(pair, 1, 1).value()), (std::vector<std::uint16_t>{128}));
  EXPECT_EQ(samples_of(resample_triangle(pair, 4, 1).value()),
            (std::vector<std::uint16_t>{0, 64, 191, 255}));
  Image column{1, 2, 2, LargeVector<std::uint16_t>{0, 65535, 65535, 0}};
  // Each channel averages 0 and 65535, rounding 32767.5 up to 32768, and stays in 16 bits.
  EXPECT_EQ(samples_of(resample_triangle(column, 1, 1).value()),
            (std::vector<std::uint16_t>{32768, 32768}));

  Image odd{3, 2, 1, LargeVector<std::uint8_t>{1, 2, 3, 4, 5, 6}};
  // Resampling to the same size gives back the samples unchanged.
  const Image copy = resample_triangle(odd, 3, 2).value();
  EXPECT_EQ(samples_of(copy), samples_of(odd));
}

TEST(Base64, Rfc4648Vectors) {
  // The RFC 4648 test vectors cover each padding length. The last entry checks bytes above 0x7F.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [in, out] : cases) {
    // The bytes are read as unsigned before encoding.
    const auto* data = reinterpret_cast<const std::uint8_t*>(in.data());
    EXPECT_EQ(base64_encode({data, in.size()}), out);
  }
}

}  // namespace
}  // namespace velquist
