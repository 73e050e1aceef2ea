/*
 * Turns a server address into the remote UI's address and checks, with one bounded GET, that the
 * UI answers. Both functions validate the address first and keep only its origin, so any path on
 * the configured address is dropped.
 */
#include "app/shell/server_probe.h"

#include <chrono>

#include "base/messages.h"
#include "base/product.h"
#include "core/url/server_url.h"
#include "platform/http/curl_transport.h"

namespace velquist {

namespace {

constexpr MessageId kCannotReach{74};
constexpr MessageId kNotResponding{75};

}  // namespace

Result<void> probe_server(std::string_view server_url, std::chrono::milliseconds limit) {
  auto valid = validate_server_url(server_url);
  if (!valid) return fail(valid.error());
  HttpRequest request;
  request.url = url_origin(*valid) + "/desktop/";
  request.limits.total = limit;
  auto response = make_curl_transport()->send(request);
  // Any transport failure becomes message 74, and the transport's own error text is not kept.
  if (!response) return fail(format_message(kCannotReach));
  // Only a 2xx status counts as an answer: a 404, for example, fails with message 75 carrying
  // "404".
  if (response->status < 200 || response->status > 299) {
    return fail(format_message(kNotResponding, {std::to_string(response->status)}));
  }
  return {};
}

Result<Url> remote_ui_address(std::string_view server_url) {
  auto valid = validate_server_url(server_url);
  if (!valid) return fail(valid.error());
  return Url::parse(url_origin(*valid) + "/desktop/?v=" + kProductVersion);
}

}  // namespace velquist
