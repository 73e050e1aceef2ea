#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/url/url.h"

namespace velquist {

// The server address as the user typed it, with Unicode white space around it ignored, parsed
// as an absolute http or https URL with a host. The error is catalog message 72 (no URL at
// all) or 73 (another scheme, or no host) in the language current when it is made.
Result<Url> validate_server_url(std::string_view text);

// The ASCII serialization of the URL's origin: "{scheme}://{host}" with ":{port}" only for a
// port other than the default, for the schemes http, https, ws, wss and ftp; a blob URL has the
// origin of the http or https URL it wraps; everything else is "null".
std::string url_origin(const Url& url);

// True when the URL's host lies under the reserved top-level domain "invalid", which never
// resolves anywhere: a placeholder, not a server that could answer.
bool is_under_invalid_domain(const Url& url);

}  // namespace velquist
