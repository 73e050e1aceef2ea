#pragma once

#include <string>

#include "base/error.h"

namespace velquist {

// The "reason" of the "upload_fail" event for an upload error: "too_large", "slot_closed",
// "not_started", "already_posted", "invalid_video", "unsupported_codec", "invalid_media",
// "network" or "other". Read from the error's text in any of the four languages, whatever
// the language is now; "network" when the HTTP client's own error is in its chain.
std::string upload_fail_reason(const Error& error);

}  // namespace velquist
