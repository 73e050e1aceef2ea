/*
 * Checks a typed server address with the URL parser and derives the origin and the
 * placeholder-domain test from parsed URLs; each function stands alone and keeps no state.
 */
#include "core/url/server_url.h"

#include "base/messages.h"
#include "base/text.h"

namespace velquist {

Result<Url> validate_server_url(std::string_view text) {
  auto url = Url::parse(trim_unicode_whitespace(text));
  if (!url) return fail(format_message(MessageId{72}));
  if ((url->scheme() != "http" && url->scheme() != "https") || !url->host()) {
    return fail(format_message(MessageId{73}));
  }
  return url;
}

std::string url_origin(const Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "blob") {
    auto inner = Url::parse(url.path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return url_origin(*inner);
    }
    return "null";
  }
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" &&
      scheme != "ftp") {
    return "null";
  }
  // Parsing already dropped a port equal to the scheme's default.
  std::string origin = scheme + "://" + url.host().value_or("");
  if (url.port()) origin += ":" + std::to_string(*url.port());
  return origin;
}

bool is_under_invalid_domain(const Url& url) {
  if (!url.host()) return false;
  std::string_view host = *url.host();
  // A fully qualified name ends in a dot.
  if (host.ends_with('.')) host.remove_suffix(1);
  // E.g. "x.invalid." is trimmed to "x.invalid" and matches, while "notinvalid" does not, since
  // only a whole label after a dot counts.
  return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace velquist
