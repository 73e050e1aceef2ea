#pragma once

#include <memory>

#include "platform/http/http_transport.h"

namespace velquist {

// Initialises the HTTP library for the whole process. `main` calls it once before starting
// any thread; later calls, and the transport's own call, do nothing more.
void init_http();

// The production transport over libcurl: one connection per request, http and https only
// (redirects too, at most 10, and a custom Authorization header is never forwarded to another
// host), TLS verification on, proxies from the environment (http_proxy, https_proxy, no_proxy).
std::shared_ptr<HttpTransport> make_curl_transport();

}  // namespace velquist
