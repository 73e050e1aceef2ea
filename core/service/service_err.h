#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// The service's refusal body on 403 and 409: {"error": "<code>"} or ["<code>"].
struct Err {
  std::string error;

  bool operator==(const Err&) const = default;
};

// Strict reader of a whole body (other keys skipped, "error" required and given once).
Result<Err> read_err(std::string_view text);

}  // namespace velquist
