#include "core/service/api_client.h"

#include "base/utf8.h"
#include "base/messages.h"
#include "base/product.h"
#include "base/ui_language.h"
#include "core/service/http_status.h"
#include "platform/http/curl_transport.h"

namespace velquist {

HttpRequest ApiClient::request(HttpMethod method, std::string_view path) const {
  HttpRequest r;
  r.method = method;
  r.url = base_url_ + std::string(path);
  r.headers = default_headers_;
  r.limits = limits_;
  return r;
}

Result<HttpRequest> ApiClient::prepare(const Endpoint& endpoint) const {
  HttpRequest r = request(endpoint.method, endpoint.path);
  if (endpoint.auth == EndpointAuth::None) return r;
  return with_bearer(*this, std::move(r));
}

Result<HttpResponse> ApiClient::send(const HttpRequest& request) const {
  // A hand-edited server address without its scheme is refused, not guessed at.
  if (!has_http_scheme(request.url)) return fail(format_message(MessageId{73}));
  return transport_->send(request);
}

std::string_view api_base_url(std::string_view server_url) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  return server_url;
}

ApiClient new_api_client(std::string_view base_url, std::optional<std::string> token,
                         ApiClientOptions options) {
  ApiClient client;
  client.base_url_ = std::string(api_base_url(base_url));
  client.token_ = std::move(token);
  client.default_headers_ = {
      {"Accept-Language", std::string(language_tag(current_ui_language()))},
      {"User-Agent", kUserAgent},
  };
  client.limits_ = options.limits;
  client.transport_ = options.transport ? std::move(options.transport) : make_curl_transport();
  return client;
}

Result<HttpRequest> with_bearer(const ApiClient& client, HttpRequest request) {
  if (!client.token()) return fail(Error::unauthorized());
  request.set_header("Authorization", "Bearer " + *client.token());
  return request;
}

void set_json_body(HttpRequest& request, const nlohmann::ordered_json& body) {
  request.set_body("application/json",
                   body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

// A body shown in an error: at most kMaxErrorBodyBytes, cut between characters and marked.
std::string error_body_text(const HttpResponse& reply) {
  std::string text = response_text(reply).value_or(std::string());
  if (text.size() <= kMaxErrorBodyBytes) return text;
  std::size_t cut = kMaxErrorBodyBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

}  // namespace

Result<HttpResponse> check_response(HttpResponse reply) {
  if (reply.status >= 200 && reply.status <= 299) return reply;
  if (reply.status == 401) return fail(Error::unauthorized());
  // A redirect that was not followed: the request went nowhere else, and the person learns
  // where the server sent it rather than the page it may have shown.
  const std::string detail =
      reply.redirect_to ? "Location: " + *reply.redirect_to : error_body_text(reply);
  std::string text = format_message(MessageId{68}, {status_with_reason(reply.status), detail});
  // The service's own fault may pass, where a refusal stands: callers can tell them apart.
  if (reply.status >= 500 && reply.status <= 599) return fail(Error::server_fault(std::move(text)));
  return fail(std::move(text));
}

Result<std::string> response_text(const HttpResponse& reply) {
  if (!reply.body) return fail(reply.body.error());
  return to_utf8_lossy(*reply.body);
}

Result<std::string> checked_response_text(HttpResponse reply) {
  auto checked = check_response(std::move(reply));
  if (!checked) return fail(checked.error());
  return response_text(*checked);
}

}  // namespace velquist
