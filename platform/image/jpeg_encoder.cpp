/*
 * Encodes packed RGB or bottom-up BGRA pixels into a baseline JPEG with libjpeg, either into
 * memory or into a file. Both public entry points validate the source first and then share
 * compress(). compress() turns libjpeg's fatal errors, through setjmp/longjmp, into a false
 * return, and the formatted message is kept in ErrorManager. The memory path copies libjpeg's
 * malloc'd output into a vector and frees it on every path. The file path reports libjpeg, write
 * and close failures in that order of precedence.
 */
#include "platform/image/jpeg_encoder.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace velquist {
namespace {

// base must stay the first member. libjpeg hands back a pointer to it, which on_error_exit casts
// to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error_exit(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  // Jumps back to the setjmp in compress instead of letting libjpeg's default handler end the
  // process.
  std::longjmp(errors->jump, 1);
}

// Warnings and trace messages are dropped; only fatal errors reach the caller.
void ignore_message(j_common_ptr) {}

// Where the compressed bytes go: a stdio file, or a malloc'd buffer libjpeg grows.
struct Destination {
  std::FILE* file = nullptr;
  unsigned char* buffer = nullptr;
  unsigned long buffer_size = 0;
};

// Only trivially destructible locals live here, so the longjmp of a libjpeg error skips
// nothing that needs clean-up.
bool compress(const JpegSource& source, int quality, Destination& dest, ErrorManager& errors) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error_exit;
  errors.base.output_message = ignore_message;
  errors.message[0] = '\0';
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  if (dest.file != nullptr) {
    jpeg_stdio_dest(&info, dest.file);
  } else {
    jpeg_mem_dest(&info, &dest.buffer, &dest.buffer_size);
  }
  const bool bgra = source.layout == JpegPixels::BgraBottomUp;
  info.image_width = source.width;
  info.image_height = source.height;
  info.input_components = bgra ? 4 : 3;
  info.in_color_space = bgra ? JCS_EXT_BGRA : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Setting every component to 1x1 sampling means no chroma subsampling.
  for (int i = 0; i < info.num_components; ++i) {
    info.comp_info[i].h_samp_factor = 1;
    info.comp_info[i].v_samp_factor = 1;
  }
  info.JFIF_minor_version = 2;
  jpeg_start_compress(&info, TRUE);

  const std::size_t stride = std::size_t{source.width} * (bgra ? 4 : 3);
  JSAMPROW rows[16];
  while (info.next_scanline < info.image_height) {
    // Rows go to libjpeg in batches of up to 16. Recomputing from next_scanline each time also
    // resumes correctly after a partial write.
    const JDIMENSION count = std::min<JDIMENSION>(16, info.image_height - info.next_scanline);
    for (JDIMENSION i = 0; i < count; ++i) {
      const JDIMENSION y = info.next_scanline + i;
      // Bottom-up input: with height 3, scanline 0 comes from buffer row 2 and scanline 2 from row
      // 0.
      const JDIMENSION row = bgra ? info.image_height - 1 - y : y;
      rows[i] = const_cast<JSAMPROW>(source.data + row * stride);
    }
    jpeg_write_scanlines(&info, rows, count);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

Result<void> check_source(const JpegSource& source) {
  if (source.width == 0 || source.height == 0 || source.width > JPEG_MAX_DIMENSION ||
      source.height > JPEG_MAX_DIMENSION) {
    return fail("JPEG: unsupported image size " + std::to_string(source.width) + "x" +
                std::to_string(source.height));
  }
  const std::size_t bytes_per_pixel = source.layout == JpegPixels::BgraBottomUp ? 4 : 3;
  // Dividing instead of multiplying avoids overflow. For example, 4x3 RGB needs 36 bytes, and a
  // 35-byte buffer gives 35 / 3 / 4 = 2 < 3, so it is refused.
  if (source.data == nullptr ||
      source.size / bytes_per_pixel / source.width < std::size_t{source.height}) {
    return fail("JPEG: the pixel buffer is smaller than the image");
  }
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const JpegSource& source, int quality) {
  if (auto checked = check_source(source); !checked) return fail(checked.error());
  Destination dest;
  ErrorManager errors;
  const bool ok = compress(source, quality, dest, errors);
  std::vector<std::uint8_t> bytes;
  bool copied = false;
  try {
    if (ok) bytes.assign(dest.buffer, dest.buffer + dest.buffer_size);
    copied = true;
  } catch (const std::bad_alloc&) {
  }
  // Freed on every path, since libjpeg may have allocated the buffer even when compression failed.
  std::free(dest.buffer);
  if (!ok) return fail(std::string("JPEG: ") + errors.message);
  if (!copied) return fail("JPEG: not enough memory for the encoded image");
  return bytes;
}

Result<void> write_jpeg_file(const std::filesystem::path& path, const JpegSource& source,
                             int quality) {
  if (auto checked = check_source(source); !checked) return checked;
  Destination dest;
  dest.file = std::fopen(path.c_str(), "wb");
  if (dest.file == nullptr) return fail(std::generic_category().message(errno));
  std::setvbuf(dest.file, nullptr, _IOFBF, 8192);
  ErrorManager errors;
  const bool ok = compress(source, quality, dest, errors);
  // The stream error flag is read before fclose, and fclose's errno is captured at once, before
  // anything else can change it.
  const bool write_failed = std::ferror(dest.file) != 0;
  const int close_errno = std::fclose(dest.file) == 0 ? 0 : errno;
  if (!ok) return fail(std::string("JPEG: ") + errors.message);
  if (write_failed) return fail(std::generic_category().message(EIO));
  if (close_errno != 0) return fail(std::generic_category().message(close_errno));
  return {};
}

}  // namespace velquist
