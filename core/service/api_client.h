#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service/api_endpoints.h"
#include "base/error.h"
#include "platform/http/http_transport.h"

namespace velquist {

// Every request must connect within 10 s and finish within 20 s.
inline constexpr HttpLimits kApiLimits{std::chrono::seconds(10), std::chrono::seconds(20)};

// How a client sends. The defaults are production's: libcurl and `kApiLimits`. Tests inject a
// scripted transport or shorter limits.
struct ApiClientOptions {
  std::shared_ptr<HttpTransport> transport;  // null: the libcurl transport
  HttpLimits limits = kApiLimits;
};

// Every network operation follows one order:
//   1. build the client (`new_api_client`, through the engine's `api_client`);
//   2. build the request: `prepare` for a table endpoint (adds the bearer header where the
//      endpoint needs it, failing with `Unauthorized` before anything is sent), or `request`
//      plus `with_bearer`; a JSON body through `set_json_body`;
//   3. `send`, once: its error is the HTTP client's, returned as is or under a context message;
//   4. statuses the operation handles itself, then `check_response`;
//   5. `response_text` and the JSON reader; a body that does not decode is the reader's error.
//      `checked_response_text` is steps 4 and 5 for an operation with no status of its own.
//
// The client of the service's API for one operation. Its default headers (Accept-Language of
// the language current when it was built, User-Agent) and time limits are fixed when it is
// built; the engine builds a fresh client per operation. Copies share the transport.
class ApiClient {
 public:
  // The server's base URL without any trailing "/".
  [[nodiscard]] const std::string& base_url() const { return base_url_; }
  [[nodiscard]] const std::optional<std::string>& token() const { return token_; }
  [[nodiscard]] const std::vector<HttpHeader>& default_headers() const { return default_headers_; }
  [[nodiscard]] const HttpLimits& limits() const { return limits_; }

  // `method` to `base_url` + `path` with the default headers and limits; no Authorization.
  [[nodiscard]] HttpRequest request(HttpMethod method, std::string_view path) const;
  // The request of a table endpoint; `with_bearer` is applied when the endpoint needs the
  // token, so this fails with `Unauthorized` when it needs one and none is held.
  [[nodiscard]] Result<HttpRequest> prepare(const Endpoint& endpoint) const;
  // Sends once (no retries). A send failure is the transport's error (`has_http_client_error`);
  // a URL that does not begin with "http://" or "https://" is catalog message 73, unsent.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;

 private:
  friend ApiClient new_api_client(std::string_view, std::optional<std::string>, ApiClientOptions);
  ApiClient() = default;

  std::string base_url_;
  std::optional<std::string> token_;
  std::vector<HttpHeader> default_headers_;
  HttpLimits limits_;
  std::shared_ptr<HttpTransport> transport_;
};

// The address a client for the server `server_url` builds its requests on: the text with every
// trailing "/" removed. Two server addresses name the same server when these are equal.
std::string_view api_base_url(std::string_view server_url);

// Builds a client on `api_base_url(base_url)`, Accept-Language from the current `UiLanguage`,
// User-Agent `kUserAgent`. Never fails.
ApiClient new_api_client(std::string_view base_url, std::optional<std::string> token,
                         ApiClientOptions options = {});

// Adds "Authorization: Bearer <token>". Without a token the request is dropped and the result
// is `Unauthorized`: nothing is sent. A token that cannot form a header value makes the send
// fail before anything reaches the network. The header never appears in an error or a log.
Result<HttpRequest> with_bearer(const ApiClient& client, HttpRequest request);

// Sets a compact JSON body with Content-Type "application/json". Text that is not valid UTF-8
// is sent with U+FFFD in its place.
void set_json_body(HttpRequest& request, const nlohmann::ordered_json& body);

// The longest body text an error carries; a longer one is cut and ends with "…".
inline constexpr std::size_t kMaxErrorBodyBytes = 512;

// Judges a reply's status: 200-299 pass untouched; 401 is `Unauthorized`; any other status is
// catalog message 68 in the current language with "<code> <reason phrase>" and the body text
// (empty when it could not be read, cut at kMaxErrorBodyBytes), of the kind `ServerFault` for a
// 5xx status.
Result<HttpResponse> check_response(HttpResponse reply);

// The reply's body as UTF-8 text (invalid bytes become U+FFFD), or the error that cut reading
// it short.
Result<std::string> response_text(const HttpResponse& reply);

// `check_response`, then `response_text` of the reply that passed.
Result<std::string> checked_response_text(HttpResponse reply);

}  // namespace velquist
