#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// The reply of POST "/api/device/web-handoff": the address that signs the browser in.
struct WebHandoffReply {
  std::string url;

  bool operator==(const WebHandoffReply&) const = default;
};

// Strict reader of the whole reply body (object or array form).
Result<WebHandoffReply> read_web_handoff_reply(std::string_view text);

}  // namespace velquist
