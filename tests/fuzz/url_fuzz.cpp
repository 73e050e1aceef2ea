// The URL parser, the form-urlencoded parser, the server address check and the deep-link
// checks. A parsed URL's serialization must parse again to the same serialization.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/engine/account/web_link.h"
#include "core/url/server_url.h"
#include "core/url/url.h"
#include "core/url/url_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velquist;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_form_urlencoded(text);
  if (auto server = validate_server_url(text)) (void)url_origin(*server);
  const auto url = Url::parse(text);
  if (!url) return 0;
  const std::string href = url->href();
  const auto again = Url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)url->path();
  (void)check_deep_link(*url, "https://example.com");
  (void)check_deep_link(*url, "http://127.0.0.1:8080/");
  return 0;
}
