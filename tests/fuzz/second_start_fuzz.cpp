// The message a second start hands to the running instance over its socket. A message that
// decodes must encode back to one that decodes to the same start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velquist;
  const auto start = decode_second_start(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!start) return 0;
  const auto again = decode_second_start(encode_second_start(*start));
  if (!again || !(*again == *start)) std::abort();
  return 0;
}
