#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/ui_language.h"

namespace velquist {

// How a recording error reads for telemetry: "window_not_found", "minimized",
// "capture_failed" or "other". The capture services' Japanese texts are the contract.
std::string_view capture_error_kind(std::string_view text);

// What the user is told about a recording error: the catalog text of message 62, 63 or 64.
std::string capture_error_message(UiLanguage language, std::string_view text);

// Why no selfie came, for telemetry: "osc_disabled", "no_sender", "timeout", "format" or
// "other" (also when there is no note).
std::string_view selfie_fail_reason(const std::optional<std::string>& note);

}  // namespace velquist
