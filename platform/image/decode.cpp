/*
 * Reads an image file whole, picks JPEG or PNG by its leading signature or else its extension, and
 * hands the bytes to the matching decoder. check_image_size is the shared guard that the decoders
 * call on the header's dimensions before they allocate pixels. Any std::bad_alloc thrown while
 * decoding becomes an error value here.
 */
#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "base/file_text.h"
#include "platform/image/decoders.h"
#include "platform/image/image.h"

namespace velquist {
namespace {

enum class Format { Jpeg, Png };

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::optional<Format> sniff_format(std::span<const std::uint8_t> bytes,
                                   const std::filesystem::path& path) {
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The signature wins over the name, so a PNG saved as photo.jpg still decodes as PNG. The
  // extension is consulted only when neither signature matches.
  if (starts_with(bytes, kJpeg)) return Format::Jpeg;
  if (starts_with(bytes, kPng)) return Format::Png;
  std::string ext = path.extension().string();
  // ASCII lower-casing, so ".JPG" and ".Jpeg" match as well.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == ".jpg" || ext == ".jpeg") return Format::Jpeg;
  if (ext == ".png") return Format::Png;
  return std::nullopt;
}

}  // namespace

namespace image_detail {

Result<void> check_image_size(std::uint64_t width, std::uint64_t height,
                              std::uint64_t bytes_per_pixel) {
  // The side limits are tested first. For example, 16384x16384 RGB passes them but needs 768 MiB,
  // which is above the 512 MiB cap, so it is refused.
  if (width > kMaxImageSide || height > kMaxImageSide ||
      width * height * bytes_per_pixel > kMaxImageBytes) {
    return fail("image too large: " + std::to_string(width) + "x" + std::to_string(height));
  }
  return {};
}

}  // namespace image_detail

Result<Image> decode_image_file(const std::filesystem::path& path) {
  // No file holding an image the decoders accept is larger than its decoded pixels.
  auto text = read_file_text(path, kMaxImageBytes);
  if (!text) return fail(text.error());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()),
                                            text->size());
  const auto format = sniff_format(bytes, path);
  if (!format) return fail("the image format could not be determined");
  try {
    return *format == Format::Jpeg ? image_detail::decode_jpeg(bytes)
                                   : image_detail::decode_png(bytes);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to decode the image");
  }
}

}  // namespace velquist
