#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velquist {

// An absolute URL as the WHATWG URL Standard's basic parser makes it from a text with no base
// URL: scheme and domain lower case, international domains in ASCII, default ports dropped,
// "." and ".." segments resolved, and each part percent-encoded as the standard requires.
class Url {
 public:
  // The error text says what was wrong ("invalid port number", "empty host", ...).
  static Result<Url> parse(std::string_view input);

  // The serialization of the whole URL.
  [[nodiscard]] std::string href() const;

  [[nodiscard]] const std::string& scheme() const { return scheme_; }
  [[nodiscard]] const std::string& username() const { return username_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  // The serialized host (domain, "1.2.3.4", "[::1]", opaque host or ""), or nothing.
  [[nodiscard]] const std::optional<std::string>& host() const { return host_; }
  // The port, absent when none was given or it was the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
  // The serialized path: "/a/b", or the opaque path of a URL such as "mailto:x".
  [[nodiscard]] std::string path() const;
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }
  // Query and fragment without their "?" and "#"; absent when the URL has none.
  [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
  [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }

  // Drops an empty last path segment, then appends `segment` as one percent-encoded path
  // segment. False, with nothing changed, for a URL with an opaque path.
  [[nodiscard]] bool append_path_segment(std::string_view segment);

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme: 80 for "http" and "ws", 443 for "https" and "wss",
// 21 for "ftp"; nothing for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// True for the special schemes: "ftp", "file", "http", "https", "ws" and "wss".
bool is_special_scheme(std::string_view scheme);

}  // namespace velquist
