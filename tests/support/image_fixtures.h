#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velquist::test {

// A PNG written without libpng: raw scanlines (filter 0) in stored zlib blocks, so tests can
// make any colour type, bit depth and (with `declared_*`) a header that lies about the size.
struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = 2;                 // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::vector<std::uint8_t> rows = {};          // packed scanlines without the filter byte
  std::vector<std::uint8_t> palette = {};       // PLTE entries, 3 bytes each
  std::vector<std::uint8_t> transparency = {};  // tRNS chunk data
};
std::vector<std::uint8_t> make_png(const PngSpec& spec);

// The structure of a JPEG file as the tests check it.
struct JpegComponent {
  int id = 0;
  int sampling = 0;  // h << 4 | v
  int table = 0;
};
struct JpegStructure {
  bool valid = false;  // SOI, segments up to SOS and EOI all found
  int jfif_major = 0;
  int jfif_minor = 0;
  int density_unit = -1;
  int x_density = 0;
  int y_density = 0;
  int frame_marker = 0;  // 0xC0 for baseline
  int width = 0;
  int height = 0;
  std::vector<JpegComponent> components;
  std::array<std::vector<int>, 4> tables;  // quantisation tables in file (zigzag) order
  std::vector<int> app_markers;            // 0xE0..0xEF in file order
};
JpegStructure inspect_jpeg(const std::vector<std::uint8_t>& bytes);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace velquist::test
