/*
 * Gives the request ASCII case-insensitive header lookup and replacement, and checks a request
 * before sending. set_body and set_form both go through set_header, so the request keeps a single
 * Content-Type beside its body.
 */
#include <algorithm>
#include <cstring>

#include "platform/http/http_transport.h"

namespace velquist {
namespace {

// Only A to Z change, whatever the locale, so bytes above 0x7F compare exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  // The predicate form of ranges::equal also compares lengths, so "Host" and "Hosts" differ.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the string's terminating NUL, so without the guard a NUL byte would pass as
  // a token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// TAB passes, while CR (0x0D), LF and DEL fail; bytes from 0x80 upward pass.
bool is_valid_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

}  // namespace

bool has_http_scheme(std::string_view url) {
  const auto starts_with = [url](std::string_view prefix) {
    return url.size() >= prefix.size() && same_name(url.substr(0, prefix.size()), prefix);
  };
  return starts_with("http://") || starts_with("https://");
}

const HttpHeader* HttpRequest::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (same_name(h.name, name)) return &h;
  }
  return nullptr;
}

void HttpRequest::set_header(std::string name, std::string value) {
  // With "content-type: a" present, set_header("Content-Type", "b") leaves only the new header, so
  // header() finds "b".
  std::erase_if(headers, [&](const HttpHeader& h) { return same_name(h.name, name); });
  headers.push_back({std::move(name), std::move(value)});
}

void HttpRequest::set_body(std::string content_type, std::string bytes) {
  set_header("Content-Type", std::move(content_type));
  body = std::move(bytes);
}

void HttpRequest::set_form(MultipartForm form) {
  set_header("Content-Type", "multipart/form-data; boundary=" + form.boundary);
  body = std::move(form);
}

Result<void> validate_headers(const HttpRequest& request) {
  for (const HttpHeader& h : request.headers) {
    const bool name_ok =
        !h.name.empty() && std::ranges::all_of(h.name, [](char c) { return is_token_char(c); });
    if (!name_ok) return fail(Error::http_client("invalid request: a header name is not valid"));
    if (!std::ranges::all_of(h.value, [](char c) { return is_valid_value_byte(c); })) {
      // The message names the header but never its value.
      return fail(Error::http_client("invalid request: the value of the header " + h.name +
                                     " is not valid"));
    }
  }
  return {};
}

}  // namespace velquist
