// The classification of the service's reply to a posted clip: any status and body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/engine/posting/clip_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velquist;
  if (size < 2) return 0;
  static constexpr int kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 413, 429, 500, 502, 503};
  HttpResponse reply;
  reply.status = data[0] < 200 ? kStatuses[data[0] % std::size(kStatuses)] : data[0] + data[1] * 2;
  reply.body = std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
  (void)classify_clip_reply(reply);
  return 0;
}
