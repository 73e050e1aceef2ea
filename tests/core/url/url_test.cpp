/*
 * Checks the URL parser on chosen cases: serialized href, the fault phrase of each refusal, the
 * part accessors, non-special schemes, appending one path segment, and form-urlencoded decoding.
 * Each test calls Url::parse, which gives either a Url or an error whose full_text names the
 * fault.
 */
#include "core/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/url/url_form.h"

namespace velquist {
namespace {

// Special schemes get a lowercase scheme and host, no default port, resolved dot segments and
// backslashes read as slashes; velquist and mailto keep their case and escapes, and localhost:8080
// parses as scheme localhost with an opaque path.
TEST(Url, Href) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP://S.Example:80", "http://s.example/"},
      {"https://S.EXAMPLE:443/a/./b/../c?q=1#f", "https://s.example/a/c?q=1#f"},
      {"https://u:p@x:8443", "https://u:p@x:8443/"},
      {"http://[0:0::1]:81", "http://[::1]:81/"},
      {"http://0x7f.1", "http://127.0.0.1/"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http:\\\\x\\a b", "http://x/a%20b"},
      {"velquist://PAIR?server=https%3A%2F%2Fs.example&code=a+b",
       "velquist://PAIR?server=https%3A%2F%2Fs.example&code=a+b"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"localhost:8080", "localhost:8080"},
      {"file:///home/x", "file:///home/x"},
      // Bytes that are not UTF-8 read as U+FFFD, never as a raw byte in the output.
      {"http://x/\xFF", "http://x/%EF%BF%BD"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input << ": " << url.error().full_text();
    EXPECT_EQ(url->href(), expected) << input;
  }
}

// example.123 fails as IPv4 because a host ending in a numeric label is parsed as an address;
// %FF.example decodes to a byte that is not UTF-8 and is refused as an international domain name.
TEST(Url, ParseErrorsNameTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"s.example", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://u@/", "empty host"},
      {"http://x:65536", "invalid port number"},
      {"http://x:8a", "invalid port number"},
      {"http://example.123", "invalid IPv4 address"},
      {"http://[1::2::3]", "invalid IPv6 address"},
      {"http://a b", "invalid domain character"},
      {"velquist://a<b", "invalid domain character"},
      {"http://xn--zz", "invalid international domain name"},
      {"http://%FF.example", "invalid international domain name"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = Url::parse(input);
    // href is streamed only when the assertion fails, which here means the input parsed.
    ASSERT_FALSE(url) << input << " parsed as " << url->href();
    EXPECT_EQ(url.error().full_text(), expected) << input;
  }
}

TEST(Url, Parts) {
  const auto url = Url::parse("https://u:p@[::1]:8443/a/b?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), "[::1]");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");

  const auto bare = Url::parse("http://x:80");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port(), std::nullopt);
  EXPECT_EQ(bare->query(), std::nullopt);
  EXPECT_EQ(bare->fragment(), std::nullopt);
  // A present but empty query or fragment reads as an empty string, unlike the absent ones above,
  // which read as nullopt.
  const auto empty_query = Url::parse("http://x/?#");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query(), "");
  EXPECT_EQ(empty_query->fragment(), "");
}

// The scheme is lowercased but a non-special host keeps its case as written.
TEST(Url, OpaqueHostKeepsCase) {
  const auto link = Url::parse("velquist://PAIR?a=1");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->scheme(), "velquist");
  EXPECT_EQ(link->host(), "PAIR");
  EXPECT_EQ(link->query(), "a=1");

  const auto upper = Url::parse("VELQUIST://pair");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->scheme(), "velquist");
  EXPECT_EQ(upper->host(), "pair");

  // Without // after the colon there is no host, and the rest becomes the opaque path.
  const auto opaque_path = Url::parse("localhost:8080");
  ASSERT_TRUE(opaque_path);
  EXPECT_EQ(opaque_path->scheme(), "localhost");
  EXPECT_EQ(opaque_path->host(), std::nullopt);
  EXPECT_TRUE(opaque_path->has_opaque_path());
  EXPECT_EQ(opaque_path->path(), "8080");
}

// The segment is percent-encoded so slash, backslash, percent, space, question mark, hash and
// non-ASCII stay inside it; a path not ending in a slash gains one first, so /a plus b gives /a/b.
TEST(Url, AppendPathSegment) {
  const struct {
    const char* base;
    const char* segment;
    const char* expected;
  } cases[] = {
      {"https://s.example/api/device/link/", "Ab-_09", "https://s.example/api/device/link/Ab-_09"},
      {"https://s.example:8443/base/api/device/link/", "c",
       "https://s.example:8443/base/api/device/link/c"},
      {"https://s.example", "x", "https://s.example/x"},
      {"https://s.example/a", "b", "https://s.example/a/b"},
      // Separators and escapes stay inside the one segment.
      {"https://s.example/", "a/b\\c%2F d?#é", "https://s.example/a%2Fb%5Cc%252F%20d%3F%23%C3%A9"},
      {"velquist://pair/", "a\\b", "velquist://pair/a\\b"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.base);
    ASSERT_TRUE(url) << c.base;
    ASSERT_TRUE(url->append_path_segment(c.segment)) << c.base;
    EXPECT_EQ(url->href(), c.expected) << c.base;
  }

  // A URL with an opaque path takes no segment: the call returns false and leaves href unchanged.
  auto opaque = Url::parse("mailto:x");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->append_path_segment("y"));
  EXPECT_EQ(opaque->href(), "mailto:x");
}

// Empty pieces between ampersands are dropped, only the first = splits, + becomes a space before
// escapes decode so %2B stays a plus, bad escapes stay literal and non-UTF-8 bytes become U+FFFD.
TEST(FormUrlencoded, Pairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, Pairs> cases[] = {
      {"a=1&&b&c=%41+%zz&d=%FF", {{"a", "1"}, {"b", ""}, {"c", "A %zz"}, {"d", "\uFFFD"}}},
      {"", {}},
      {"&&", {}},
      {"=x&a==b&+c%2B=%E3%81%82%", {{"", "x"}, {"a", "=b"}, {" c+", "\u3042%"}}},
      {"n=%F0%9F%98%80&n=%E3%81", {{"n", "\U0001F600"}, {"n", "\uFFFD"}}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(parse_form_urlencoded(input), expected) << input;
  }
}

}  // namespace
}  // namespace velquist
