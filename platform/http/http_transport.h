#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace velquist {

enum class HttpMethod { Get, Post, Put };

struct HttpHeader {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body. A file part has a file name and usually a content
// type; a text field has neither.
struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// A multipart/form-data body. The caller chooses the boundary; it must not occur in any part.
struct MultipartForm {
  std::string boundary;
  std::vector<FormPart> parts;
};

// Time limits of one request. Absent means no limit of that kind.
struct HttpLimits {
  // Establishing the connection (name resolution, TCP, TLS).
  std::optional<std::chrono::milliseconds> connect;
  // The whole request, from the start of connecting until the body has been read.
  std::optional<std::chrono::milliseconds> total;
};

// A request as the transport sends it. The body is either absent, raw bytes (with the
// Content-Type header set beside them) or a multipart form, encoded when sent.
struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  std::variant<std::monostate, std::string, MultipartForm> body;
  HttpLimits limits;

  // The first header of that name (ASCII case-insensitive), or null.
  [[nodiscard]] const HttpHeader* header(std::string_view name) const;
  // Replaces every header of that name by one with this value, added last.
  void set_header(std::string name, std::string value);
  // Sets raw body bytes and their Content-Type.
  void set_body(std::string content_type, std::string bytes);
  // Sets a multipart form body and Content-Type "multipart/form-data; boundary=...".
  void set_form(MultipartForm form);
};

// Succeeds when every header can be sent as it stands: names are tokens, values carry no
// control characters other than TAB (a CR or LF would start a header of its own). The error
// names the header, never its value.
Result<void> validate_headers(const HttpRequest& request);

// The largest reply body a transport reads; far above any reply of the service. A longer
// body is not read to its end and counts as unreadable.
inline constexpr std::size_t kMaxReplyBodyBytes = 4u << 20;

// Whether `url` names its scheme as "http://" or "https://" (letters in any case). Other
// text is refused instead of letting the HTTP library guess a scheme.
bool has_http_scheme(std::string_view url);

// A reply whose status line and headers arrived. `body` holds the bytes as received, or the
// transport's error when the body could not be read to its end (cut short, timed out).
struct HttpResponse {
  int status = 0;
  Result<std::string> body = std::string();
  // Where a redirect that was not followed pointed: its target resolved against the request's
  // address, without user information, control characters escaped.
  std::optional<std::string> redirect_to = {};
};

// Sends one request and waits for its reply. A failure before a complete status and header
// block arrived (no connection, time-out, an invalid request) is the error, and carries
// `ErrorKind::HttpClient`, or `ErrorKind::AnswerLost` once the whole request had been sent.
// Only a GET follows redirects: any other request carries a body or an effect that must not
// go where the service did not choose to receive it, so its 3xx reply is handed back as it
// came, with `redirect_to`. Implementations refuse a request that fails `validate_headers` or
// `has_http_scheme` before anything reaches the network, make each request once (no
// retries), never put header values into error texts or diagnostics, read at most
// `kMaxReplyBodyBytes` of a body, and end a 401 reply's transfer once its headers are in
// (its body is never read: `body` is empty). Safe to call from several threads at once.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace velquist
