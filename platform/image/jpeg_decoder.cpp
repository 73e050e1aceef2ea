/*
 * Decodes a JPEG through the TurboJPEG API. The header gives the size and colour space, the size
 * is checked, a tightly packed buffer is allocated, and the pixels are decompressed into it as
 * grey or RGB.
 */
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "platform/image/decoders.h"

namespace velquist::image_detail {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::unexpected<Error> jpeg_error(tjhandle handle) {
  return fail(std::string("JPEG: ") + tjGetErrorStr2(handle));
}

}  // namespace

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
  // Without a handle there is no instance error, so the library's global error text is used.
  if (!handle) return fail(std::string("JPEG: ") + tjGetErrorStr2(nullptr));
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), size, &width, &height, &subsampling,
                          &colorspace) != 0) {
    return jpeg_error(handle.get());
  }
  // Grey files decode to one channel; every other colour space is requested as RGB, three
  // channels.
  const bool grey = colorspace == TJCS_GRAY;
  const int pixel_format = grey ? TJPF_GRAY : TJPF_RGB;
  const int channels = tjPixelSize[pixel_format];
  if (auto checked = check_image_size(width, height, channels); !checked) {
    return fail(checked.error());
  }
  Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), channels, {}};
  // The pitch of 0 passed below means rows of width times pixel size, which matches this gapless
  // buffer.
  auto& samples = image.samples.emplace<0>(std::size_t(width) * height * channels);
  // A warning (above all the premature end of a file still being written) fails the decode
  // instead of giving a picture padded with grey.
  if (tjDecompress2(handle.get(), bytes.data(), size, samples.data(), width, 0, height,
                    pixel_format, TJFLAG_STOPONWARNING) != 0) {
    return jpeg_error(handle.get());
  }
  return image;
}

}  // namespace velquist::image_detail
