/*
 * Implements the WHATWG basic URL parser as a state machine that walks the input one code point at
 * a time. The input is first decoded from UTF-8, then stripped of surrounding controls and spaces
 * and of inner tabs and newlines. UrlParser moves between State values, collecting scheme,
 * authority, host and port text in buffer_ and path segments in path_buffer_, and writes each
 * finished part into the Url it befriends. A step that must read a code point again moves pointer_
 * back one place, since run() advances it after every step. Url's own methods then serialize the
 * stored parts or append path segments.
 */
#include "core/url/url.h"

#include <cstddef>

#include "core/url/url_encoding.h"
#include "core/url/url_host.h"

namespace velquist {

namespace {

// Marks the end of input, which at() returns for any index outside input_; being above every code
// point, it matches no character test.
constexpr char32_t kEof = 0x110000;  // beyond every code point

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// ASCII-only case folding; other bytes must be equal, so "%2E" matches "%2e" and nothing beyond
// the ASCII letters is folded.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// Percent-encoded dots count too: ".%2E", "%2e." and "%2E%2e" all remove the preceding segment
// just as ".." does.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// '|' is accepted as well as ':', so "C|" and "c:" both qualify; the path state rewrites '|' to
// ':' in a file URL's first segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Removes leading and trailing C0 controls and spaces, then every tab and newline.
std::u32string preprocess(std::u32string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && input[begin] <= 0x20) ++begin;
  while (end > begin && input[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = input[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
  }
  return out;
}

// Scheme and host text are collected as code points, so they are turned back into UTF-8 before
// being stored in the Url.
std::string utf8_of(std::u32string_view code_points) {
  std::string out;
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

}  // namespace

// The basic URL parser's state machine, run without a base URL and without a state override.
class UrlParser {
 public:
  // Decoding and preprocessing happen once here, so every state reads clean code points by index.
  explicit UrlParser(std::string_view input) : input_(preprocess(decode_utf8_lossy(input))) {}

  // Each step handles the code point at pointer_, including one kEof past the end, which is how
  // states finish their last part. A step that moved pointer_ back makes the loop see the same
  // code point again, so the loop stops only after a step leaves pointer_ at or past the end. An
  // empty input reaches SchemeStart with kEof and fails there.
  Result<Url> run() {
    for (;; ++pointer_) {
      const char32_t c = at(pointer_);
      if (auto step = step_once(c); !step) return fail(step.error());
      if (pointer_ >= size()) break;
    }
    return std::move(url_);
  }

 private:
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // Any index outside input_ reads as kEof, so lookahead at pointer_ + 1 needs no bounds check.
  char32_t at(std::ptrdiff_t i) const { return i >= 0 && i < size() ? input_[i] : kEof; }
  bool special() const { return is_special_scheme(url_.scheme_); }
  bool ends_authority(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  Result<void> step_once(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (!is_ascii_alpha(c)) return no_base();
        buffer_.push_back(ascii_lower(c));
        state_ = State::Scheme;
        return {};
      case State::Scheme:
        return scheme(c);
      case State::SpecialAuthoritySlashes:
        // Skips the second of two slashes here, or else steps back so the next state reads this
        // code point again. SpecialAuthorityIgnoreSlashes then drops any further slashes and
        // backslashes, so "http:a" and "http:\\a" both reach host "a".
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(pointer_ + 1) == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        return {};
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') reconsume_in(State::Authority);
        return {};
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          reconsume_in(State::Path);
        }
        return {};
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        url_.host_ = "";
        slash_leads_to(State::FileSlash, c);
        return {};
      case State::FileSlash:
        slash_leads_to(State::FileHost, c);
        return {};
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        path_start(c);
        return {};
      case State::Path:
        path(c);
        return {};
      case State::OpaquePath:
        // Only C0 controls and non-ASCII are encoded in an opaque path, so "mailto:a b" keeps its
        // space.
        if (!start_query_or_fragment(c) && c != kEof) {
          append_percent_encoded(*url_.opaque_path_, c, PercentEncodeSet::C0Control);
        }
        return {};
      case State::Query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          append_percent_encoded(
              *url_.query_, c,
              special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
        }
        return {};
      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment_, c, PercentEncodeSet::Fragment);
        return {};
    }
    return {};
  }

  static Result<void> no_base() { return fail("relative URL without a base"); }

  // Goes on in `next`, which reads the current code point again.
  void reconsume_in(State next) {
    // This works because run() advances pointer_ after every step, landing on the same index
    // again.
    state_ = next;
    --pointer_;
  }

  // A slash of either kind moves on to `next`; anything else is read again as the path.
  void slash_leads_to(State next, char32_t c) {
    if (c == '/' || c == '\\') {
      state_ = next;
    } else {
      reconsume_in(State::Path);
    }
  }

  void start_fragment() {
    url_.fragment_ = "";
    state_ = State::Fragment;
  }

  // "?" starts the query and "#" the fragment; false for any other code point.
  bool start_query_or_fragment(char32_t c) {
    if (c == '?') {
      url_.query_ = "";
      state_ = State::Query;
    } else if (c == '#') {
      start_fragment();
    } else {
      return false;
    }
    return true;
  }

  // Letters are lowered as they are collected, so "HTTP:" yields the scheme "http".
  Result<void> scheme(char32_t c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(c));
      return {};
    }
    // Without a base URL, a text that does not start with a scheme and ":" is no URL.
    if (c != ':') return no_base();
    url_.scheme_ = utf8_of(buffer_);
    buffer_.clear();
    // Four routes: file URLs get their own states, other special schemes expect slashes, a
    // non-special scheme followed by "/" may have an authority, and anything else, such as
    // "mailto:x", has an opaque path.
    if (url_.scheme_ == "file") {
      state_ = State::File;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (at(pointer_ + 1) == '/') {
      state_ = State::PathOrAuthority;
      // Consumes the first slash so PathOrAuthority looks at the second.
      ++pointer_;
    } else {
      url_.opaque_path_ = "";
      state_ = State::OpaquePath;
    }
    return {};
  }

  Result<void> authority(char32_t c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (const char32_t code_point : buffer_) {
        if (code_point == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, code_point,
                               PercentEncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_.push_back(c);
    }
    return {};
  }

  Result<void> host(char32_t c) {
    // A ':' inside "[...]" belongs to an IPv6 address, not to the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("empty host");
      if (auto done = take_host(); !done) return done;
      state_ = State::Port;
    } else if (ends_authority(c)) {
      // An empty host is refused here only for special schemes; for others the empty text still
      // goes to take_host.
      if (special() && buffer_.empty()) return fail("empty host");
      if (auto done = take_host(); !done) return done;
      reconsume_in(State::PathStart);
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(c);
    }
    return {};
  }

  Result<void> take_host() {
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return fail(parsed.error());
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    return {};
  }

  Result<void> port(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return {};
    }
    if (!ends_authority(c)) return fail("invalid port number");
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (const char32_t digit : buffer_) {
        value = value * 10 + (digit - '0');
        if (value > 65535) return fail("invalid port number");
      }
      const auto port = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme_) == port) {
        url_.port_.reset();
      } else {
        url_.port_ = port;
      }
      buffer_.clear();
    }
    reconsume_in(State::PathStart);
    return {};
  }

  Result<void> file_host(char32_t c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(c);
      return {};
    }
    const std::string text = utf8_of(buffer_);
    if (is_windows_drive_letter(text)) {
      // "file://C|/x" names a drive, not a host: the letter becomes the first path segment.
      path_buffer_ = text;
      buffer_.clear();
      reconsume_in(State::Path);
      return {};
    }
    if (buffer_.empty()) {
      url_.host_ = "";
    } else {
      auto parsed = parse_host(buffer_, false);
      if (!parsed) return fail(parsed.error());
      url_.host_ = *parsed == "localhost" ? std::string() : std::move(*parsed);
      buffer_.clear();
    }
    reconsume_in(State::PathStart);
    return {};
  }

  void path_start(char32_t c) {
    if (special()) {
      slash_leads_to(State::Path, c);
    } else if (!start_query_or_fragment(c) && c != kEof) {
      if (c == '/') {
        state_ = State::Path;
      } else {
        reconsume_in(State::Path);
      }
    }
  }

  void path(char32_t c) {
    const bool slash = c == '/' || (special() && c == '\\');
    if (!slash && c != kEof && c != '?' && c != '#') {
      append_percent_encoded(path_buffer_, c, PercentEncodeSet::Path);
      return;
    }
    auto& segments = url_.path_;
    if (is_double_dot_segment(path_buffer_)) {
      shorten_path();
      if (!slash) segments.emplace_back();
    } else if (is_single_dot_segment(path_buffer_)) {
      if (!slash) segments.emplace_back();
    } else {
      // Only a file URL's first segment gets this rewrite: "C|" is stored as "C:".
      if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(path_buffer_)) {
        path_buffer_[1] = ':';
      }
      segments.push_back(path_buffer_);
    }
    path_buffer_.clear();
    // At '?' or '#' this starts the query or fragment; at a slash or the end it does nothing, and
    // the Path state carries on.
    start_query_or_fragment(c);
  }

  void shorten_path() {
    auto& segments = url_.path_;
    if (url_.scheme_ == "file" && segments.size() == 1 &&
        is_normalized_windows_drive_letter(segments[0])) {
      return;
    }
    if (!segments.empty()) segments.pop_back();
  }

  std::u32string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  std::u32string buffer_;    // scheme, authority, host and port text
  std::string path_buffer_;  // the path segment being read, already percent-encoded
  // Set at the first '@' of the authority; userinfo text collected after it is prefixed with "%40"
  // at the next '@'.
  bool at_sign_seen_ = false;
  // True between '[' and ']' in the host, where ':' does not start the port.
  bool inside_brackets_ = false;
  // Set at the first ':' of userinfo, including across an '@'; later colons are percent-encoded
  // into the password.
  bool password_token_seen_ = false;
  Url url_;
};

Result<Url> Url::parse(std::string_view input) { return UrlParser(input).run(); }

// Each segment gets a leading '/', so [""] gives "/" and no segments give "".
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// "//" and the authority appear only when a host exists, userinfo only when a username or password
// is set, and the port only when stored, which the parser does only for non-default ports.
std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps a path such as "//x" from reading as an authority when the URL is parsed again.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

bool Url::append_path_segment(std::string_view segment) {
  if (opaque_path_) return false;
  if (!path_.empty() && path_.back().empty()) path_.pop_back();
  std::string encoded;
  // Whatever the segment holds, it stays one segment that decodes back to itself.
  const bool special = is_special_scheme(scheme_);
  // '/' and '%' are always escaped, and '\' for special schemes, since the parser would read them
  // as separators or escapes: "a/b%" becomes "a%2Fb%25".
  for (const char32_t c : decode_utf8_lossy(segment)) {
    if (c == '/') {
      encoded += "%2F";
    } else if (c == '%') {
      encoded += "%25";
    } else if (special && c == '\\') {
      encoded += "%5C";
    } else {
      append_percent_encoded(encoded, c, PercentEncodeSet::Path);
    }
  }
  path_.push_back(std::move(encoded));
  return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

}  // namespace velquist
