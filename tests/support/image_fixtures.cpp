/*
 * Builds PNG files byte by byte and reads back the segment layout of a JPEG. make_png writes the
 * signature, IHDR, optional PLTE and tRNS, a single IDAT holding the scanlines as a zlib stream of
 * uncompressed deflate blocks, and IEND; put_chunk frames each chunk with its length and CRC-32.
 * inspect_jpeg walks marker segments from SOI up to SOS and records the fields the tests compare.
 * write_bytes and read_bytes move whole files.
 */
#include "tests/support/image_fixtures.h"

#include <fstream>
#include <iterator>

namespace velquist::test {
namespace {

// The bitwise form of the CRC-32 that PNG uses: 0u - (crc & 1u) is all ones when the low bit is
// set, so the polynomial is XORed in only then; passing an earlier result as crc continues it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Most significant byte first, as both PNG and zlib store their integers.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so it starts after the length is
  // written.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw) {
  // Two-byte zlib header; 0x7801 is 30721, that is 31 times 991, a multiple of 31 as zlib's header
  // check requires.
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::size_t pos = 0;
  // do-while so empty input still gets one final block of length 0; a block holds at most 65535
  // bytes, the most its 16-bit length field allows.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    // The block header byte is 1 on the last block (final bit set, stored type) and 0 before it;
    // LEN follows little-endian, then its ones' complement.
    out.push_back(pos + n == raw.size() ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  // Adler-32 of the uncompressed bytes, appended big-endian after the deflate data as the zlib
  // trailer.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

}  // namespace

std::vector<std::uint8_t> make_png(const PngSpec& spec) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, spec.width);
  put32(ihdr, spec.height);
  // Compression, filter and interlace methods are all 0.
  ihdr.insert(ihdr.end(), {spec.bit_depth, spec.colour_type, 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);
  if (!spec.palette.empty()) put_chunk(out, "PLTE", spec.palette);
  if (!spec.transparency.empty()) put_chunk(out, "tRNS", spec.transparency);
  std::vector<std::uint8_t> raw;
  // Rows share the packed bytes equally: 6 bytes over a height of 2 give 3 bytes per row, and any
  // remainder is dropped; a height of 0 avoids dividing by zero and writes no scanlines.
  const std::size_t row_bytes = spec.height == 0 ? 0 : spec.rows.size() / spec.height;
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    // Filter type 0 leaves the row's bytes as they are.
    raw.push_back(0);
    raw.insert(raw.end(), spec.rows.begin() + y * row_bytes,
               spec.rows.begin() + (y + 1) * row_bytes);
  }
  put_chunk(out, "IDAT", zlib_stored(raw));
  put_chunk(out, "IEND", {});
  return out;
}

JpegStructure inspect_jpeg(const std::vector<std::uint8_t>& b) {
  JpegStructure s;
  // Input under four bytes or not starting with SOI gives an empty structure with valid false.
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return s;
  std::size_t pos = 2;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    const int marker = b[pos + 1];
    // The segment length counts its own two bytes but not the marker, so the next segment starts
    // at pos + 2 + length.
    const std::size_t length = (b[pos + 2] << 8) | b[pos + 3];
    const std::size_t body = pos + 4;
    // A length under 2 or a segment running past the end stops the walk with valid still false.
    if (length < 2 || pos + 2 + length > b.size()) return s;
    if (marker >= 0xE0 && marker <= 0xEF) s.app_markers.push_back(marker);
    // Comparing five bytes takes in the literal's terminating zero, which matches the zero byte
    // after "JFIF"; version, units and densities follow.
    if (marker == 0xE0 && length >= 16 &&
        std::equal(b.begin() + body, b.begin() + body + 5, "JFIF")) {
      s.jfif_major = b[body + 5];
      s.jfif_minor = b[body + 6];
      s.density_unit = b[body + 7];
      s.x_density = (b[body + 8] << 8) | b[body + 9];
      s.y_density = (b[body + 10] << 8) | b[body + 11];
    } else if (marker == 0xDB) {
      // Each 8-bit table is one byte of precision and slot, then 64 values, 65 bytes in all; one
      // segment may hold several, and the low two bits of the first byte pick the slot.
      for (std::size_t p = body; p + 65 <= pos + 2 + length; p += 65) {
        auto& table = s.tables[b[p] & 3];
        table.assign(b.begin() + p + 1, b.begin() + p + 65);
      }
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
               marker != 0xCC) {
      // Markers C4, C8 and CC lie in the frame range but are not frames, hence the exclusions
      // above; the body holds precision, height, width, component count and three bytes per
      // component.
      s.frame_marker = marker;
      s.height = (b[body + 1] << 8) | b[body + 2];
      s.width = (b[body + 3] << 8) | b[body + 4];
      for (int i = 0; i < b[body + 5]; ++i) {
        const std::size_t c = body + 6 + 3 * i;
        s.components.push_back({b[c], b[c + 1], b[c + 2]});
      }
    } else if (marker == 0xDA) {
      // Parsing stops at SOS without walking the coded data; the file counts as valid when its
      // last two bytes are the EOI marker FF D9.
      s.valid = b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
      return s;
    }
    pos += 2 + length;
  }
  return s;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // trunc replaces whatever the file held before.
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator reads raw bytes, whitespace included; a file that cannot be opened gives
  // an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velquist::test
