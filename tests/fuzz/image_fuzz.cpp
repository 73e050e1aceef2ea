// The PNG and JPEG decoders, with their size limits, over any bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velquist::image_detail;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)decode_png(bytes);
  (void)decode_jpeg(bytes);
  return 0;
}
