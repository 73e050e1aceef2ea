#pragma once

#include <string_view>

#include "base/error.h"
#include "core/url/url.h"

namespace velquist {

// Whether the server's remote UI answers: one GET of "<origin>/desktop/" with no headers of
// ours, 4 seconds in all, redirects followed. Fails with message 72/73 (no request sent), 74
// (no answer) or 75 with the status.
Result<void> probe_server(std::string_view server_url);

// "<origin>/desktop/?v=<version>" of a server address.
Result<Url> remote_ui_address(std::string_view server_url);

}  // namespace velquist
