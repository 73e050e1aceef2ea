/*
 * Decodes a PNG from memory with libpng. A custom read callback serves bytes from a span, and
 * errors become longjmps that land in read_header or read_rows, each of which sets its own jump
 * point. The header is first normalised to 8- or 16-bit samples of 1 to 4 channels. Its size and
 * row layout are then checked, the Image storage is allocated, and row pointers into that storage
 * receive the pixels.
 */
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <string>

#include "platform/image/decoders.h"

namespace velquist::image_detail {
namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  char message[256] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // offset never exceeds the span's size, so the subtraction cannot wrap. A request for more bytes
  // than remain is reported as truncation.
  if (reader->bytes.size() - reader->offset < length) png_error(png, "Read error: file truncated");
  std::memcpy(out, reader->bytes.data() + reader->offset, length);
  reader->offset += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  // message starts zeroed and at most 255 bytes are copied, so its last byte stays a terminator.
  std::strncpy(reader->message, message, sizeof reader->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Header {
  png_uint_32 width;
  png_uint_32 height;
  int channels;
  int bit_depth;
  std::size_t row_bytes;
};

// Only trivially destructible locals in the two steps below, so a libpng error's longjmp
// skips nothing that needs clean-up.
bool read_header(png_structp png, png_infop info, Header& header) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // These limits make png_read_info itself refuse an oversized header, and they cap each ancillary
  // chunk at 8 MiB.
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  // Palette to RGB, grey below 8 bits to 8, tRNS to alpha; 16 bits stay 16 in host order.
  png_set_expand(png);
  png_set_packing(png);
  // PNG stores 16-bit samples big-endian, so they are swapped only on a little-endian host.
  if (png_get_bit_depth(png, info) == 16 && std::endian::native == std::endian::little) {
    png_set_swap(png);
  }
  // Makes png_read_image de-interlace Adam7 images into the full-size rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header = {png_get_image_width(png, info), png_get_image_height(png, info),
            png_get_channels(png, info), png_get_bit_depth(png, info), png_get_rowbytes(png, info)};
  return true;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  // A fresh jump point is needed, because the one in read_header became invalid once that function
  // returned.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  Reader reader{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (png == nullptr) return fail("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
  } cleanup{&png, &info};
  if (info == nullptr) return fail("PNG: out of memory");
  png_set_read_fn(png, &reader, read_bytes);

  Header header{};
  if (!read_header(png, info, header)) return fail(std::string("PNG: ") + reader.message);
  const int bytes_per_sample = header.bit_depth == 16 ? 2 : 1;
  if (auto checked = check_image_size(header.width, header.height,
                                      std::uint64_t(header.channels) * bytes_per_sample);
      !checked) {
    return fail(checked.error());
  }
  // Ensures that the packed Image layout and libpng's rows agree byte for byte.
  if (header.row_bytes != std::size_t(header.width) * header.channels * bytes_per_sample) {
    return fail("PNG: unexpected row layout");
  }
  Image image{header.width, header.height, header.channels, {}};
  const std::size_t count = std::size_t(header.width) * header.height * header.channels;
  auto* base = header.bit_depth == 16
                   ? reinterpret_cast<png_bytep>(image.samples.emplace<1>(count).data())
                   : image.samples.emplace<0>(count).data();
  std::vector<png_bytep> rows(header.height);
  // row_bytes counts bytes, so even for 16-bit storage the pointers step through the buffer as
  // bytes.
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = base + y * header.row_bytes;
  if (!read_rows(png, info, rows.data())) return fail(std::string("PNG: ") + reader.message);
  return image;
}

}  // namespace velquist::image_detail
