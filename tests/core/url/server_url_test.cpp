/*
 * Checks three helpers against tables. validate_server_url must trim surrounding whitespace,
 * including U+3000 and U+00A0, and accept http and https addresses with their normalized href. It
 * must refuse everything else with a message in the UI language in effect. url_origin must drop
 * default ports and give null for schemes without a tuple origin, and is_under_invalid_domain must
 * spot hosts under the invalid label.
 */
#include "core/url/server_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/messages.h"
#include "base/ui_language.h"

namespace velquist {
namespace {

// The whole table runs under Japanese and then English, so a refusal must match the message text
// of whichever language is in effect.
TEST(ValidateServerUrl, AcceptsOrRefusesWithTheMessageOfTheCurrentLanguage) {
  const struct {
    const char* input;
    // A value is the message id whose short text the refusal must carry; only accepted inputs need
    // href.
    std::optional<int> message;  // none: accepted
    const char* href;
  } cases[] = {
      {"  https://s.example \n", std::nullopt, "https://s.example/"},
      {"\t\u3000\u00A0https://s.example/a/\u00A0\u3000", std::nullopt, "https://s.example/a/"},
      {"HTTPS://S.EXAMPLE", std::nullopt, "https://s.example/"},
      {"http://s.example:8080/", std::nullopt, "http://s.example:8080/"},
      {"s.example", 72, nullptr},
      {"", 72, nullptr},
      {"   ", 72, nullptr},
      {"http://", 72, nullptr},
      {"http://x:65536", 72, nullptr},
      {"http://example.123", 72, nullptr},
      {"localhost:8080", 73, nullptr},
      {"ftp://x", 73, nullptr},
      {"file:///etc/passwd", 73, nullptr},
      {"mailto:a@s.example", 73, nullptr},
      {"velquist://pair", 73, nullptr},
  };
  for (const UiLanguage language : {UiLanguage::Ja, UiLanguage::En}) {
    ScopedUiLanguage scoped(language);
    for (const auto& c : cases) {
      const auto url = validate_server_url(c.input);
      if (!c.message) {
        // The streamed message is evaluated only when the assertion fails, so url.error() is
        // reached only when the result really holds an error.
        ASSERT_TRUE(url) << c.input << ": " << url.error().full_text();
        EXPECT_EQ(url->href(), c.href);
      } else {
        ASSERT_FALSE(url) << c.input;
        EXPECT_EQ(url.error().short_text(),
                  message_text(language, MessageId{static_cast<std::uint8_t>(*c.message)}))
            << c.input;
      }
    }
  }
}

// The short text is taken under Korean and compared after English is set, with the expected text
// fetched for Korean by name, so the current language at comparison time plays no part.
TEST(ValidateServerUrl, ErrorKeepsTheLanguageItWasMadeIn) {
  std::string text;
  {
    ScopedUiLanguage scoped(UiLanguage::Ko);
    text = validate_server_url("s.example").error().short_text();
  }
  ScopedUiLanguage scoped(UiLanguage::En);
  EXPECT_EQ(text, message_text(UiLanguage::Ko, MessageId{72}));
}

// A default port is dropped only for its own scheme, so https on port 80 keeps it; blob URLs take
// the inner URL's origin only when that is http or https, so blob:ftp and a nested blob give null.
TEST(UrlOrigin, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://x:80/p?q#f", "http://x"},
      {"http://x:8080", "http://x:8080"},
      {"https://x:443/", "https://x"},
      {"https://u:p@x:8443/", "https://x:8443"},
      {"https://x:80/", "https://x:80"},
      {"http://[0:0::1]:81", "http://[::1]:81"},
      {"http://bücher.example", "http://xn--bcher-kva.example"},
      {"http://0x7f.1", "http://127.0.0.1"},
      {"ws://x:80/", "ws://x"},
      {"wss://x:444/", "wss://x:444"},
      {"ftp://x:21/", "ftp://x"},
      {"velquist://pair", "null"},
      {"file:///x", "null"},
      {"about:blank", "null"},
      {"javascript:alert(1)", "null"},
      {"blob:https://x/", "https://x"},
      {"blob:http://x:81/uuid", "http://x:81"},
      {"blob:ftp://x/", "null"},
      {"blob:blob:https://x/", "null"},
      {"blob:d3958f5c-0777", "null"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url_origin(*url), expected) << input;
  }
}

// True only when the last label, ignoring one trailing dot and in any case, is invalid; the word
// elsewhere or glued to other letters does not count.
TEST(IsUnderInvalidDomain, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"https://service-address-not-yet-known.invalid", true},
      {"https://a.b.INVALID:8443/p", true},
      {"https://x.invalid./", true},
      {"http://invalid/", true},
      {"https://invalid.example/", false},
      {"https://xinvalid/", false},
      {"https://x.invalid.example/", false},
      {"https://127.0.0.1/", false},
      {"about:blank", false},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(is_under_invalid_domain(*url), expected) << input;
  }
}

}  // namespace
}  // namespace velquist
