#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquist {

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or nothing.
std::optional<std::string_view> reason_phrase(int status);

// The code, one space and its reason phrase: "404 Not Found", "599 <unknown status code>".
std::string status_with_reason(int status);

}  // namespace velquist
