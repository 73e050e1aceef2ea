#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "core/url/url.h"

namespace velquist {

// How long a probe may take in all; far shorter than other requests, since the window waits
// for it at start.
inline constexpr std::chrono::milliseconds kProbeLimit{4000};

// Whether the server's remote UI answers: one GET of "<origin>/desktop/" with no headers of
// ours, `limit` in all, redirects followed. Fails with message 72/73 (no request sent), 74
// (no answer) or 75 with the status.
Result<void> probe_server(std::string_view server_url,
                          std::chrono::milliseconds limit = kProbeLimit);

// "<origin>/desktop/?v=<version>" of a server address.
Result<Url> remote_ui_address(std::string_view server_url);

}  // namespace velquist
