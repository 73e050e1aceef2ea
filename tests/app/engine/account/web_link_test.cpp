#include "app/engine/account/web_link.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/diagnostic_lines.h"
#include "base/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

using test::Reply;

// Formats a message id in English, so the tests can compare the engine's stored text with the id
// they expect it to pick.
std::string msg(int id) {
  return format_message(UiLanguage::En, MessageId{static_cast<std::uint8_t>(id)});
}

// A parse failure is recorded as a test failure, but a fallback URL is still returned so that a
// table loop keeps running instead of dereferencing an empty optional.
Url parsed(const std::string& text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(*Url::parse("velquist://invalid"));
}

// 32 characters, which lies inside the 16 to 64 length range that the n parameter accepts in the
// deep-link cases below.
const std::string kPhrase = "Abcdefgh23456789Abcdefgh23456789";

// The cases pin these rules. The scheme is case-insensitive but the host "pair" is not. Path and
// fragment are ignored. The server must be a non-empty https origin equal to the configured one,
// so port 8443 fails while an encoded default port 443 with a path and query passes. The code must
// be 1 to 128 characters of letters, digits, "-" or "_" after percent-decoding, and the last code
// wins. An optional n must be 16 to 64 characters.
TEST(DeepLinkCheck, AcceptsOnlyWellFormedLinksForTheConfiguredServer) {
  const std::string configured = "https://s.example/base/";
  const std::string ok = "server=https://s.example&code=abc";
  const std::string c128(128, 'c');
  const struct {
    std::string link;
    std::optional<std::string> code;  // none: malformed
    // Expected n phrase; it stays empty both when the link carries none and when the link is
    // rejected.
    std::optional<std::string> n = std::nullopt;
  } cases[] = {
      {"velquist://pair?" + ok, "abc"},
      {"VELQUIST://pair?" + ok, "abc"},
      {"velquist://pair/any/path?" + ok + "#frag", "abc"},
      {"velquist://PAIR?" + ok, std::nullopt},
      {"https://pair?" + ok, std::nullopt},
      {"velquist://pair?code=abc", std::nullopt},
      {"velquist://pair?server=&code=abc", std::nullopt},
      {"velquist://pair?server=ftp://s.example&code=abc", std::nullopt},
      {"velquist://pair?server=https://s.example:8443&code=abc", std::nullopt},
      {"velquist://pair?server=http://s.example&code=abc", std::nullopt},
      {"velquist://pair?server=https%3A%2F%2Fs.example%3A443%2Fx%3Fy%3D1&code=abc", "abc"},
      {"velquist://pair?server=https://s.example", std::nullopt},
      {"velquist://pair?server=https://s.example&code=", std::nullopt},
      {"velquist://pair?server=https://s.example&code=" + c128, c128},
      {"velquist://pair?server=https://s.example&code=" + c128 + "c", std::nullopt},
      {"velquist://pair?server=https://s.example&code=a+b", std::nullopt},
      {"velquist://pair?server=https://s.example&code=a.b", std::nullopt},
      {"velquist://pair?server=https://s.example&code=%41BC", "ABC"},
      {"velquist://pair?server=https://s.example&code=x&code=Z-_9", "Z-_9"},
      {"velquist://pair?" + ok + "&n=" + std::string(16, 'n'), "abc", std::string(16, 'n')},
      {"velquist://pair?" + ok + "&n=" + std::string(64, 'n'), "abc", std::string(64, 'n')},
      {"velquist://pair?" + ok + "&n=" + std::string(15, 'n'), std::nullopt},
      {"velquist://pair?" + ok + "&n=" + std::string(65, 'n'), std::nullopt},
      {"velquist://pair?" + ok + "&n=" + std::string(15, 'n') + "+", std::nullopt},
  };
  // ASSERT rather than EXPECT on presence, so that a mismatch stops before *c.code is read on an
  // empty optional.
  for (const auto& c : cases) {
    const auto checked = check_deep_link(parsed(c.link), configured);
    ASSERT_EQ(checked.has_value(), c.code.has_value()) << c.link;
    if (!checked) continue;
    EXPECT_EQ(checked->code, *c.code) << c.link;
    EXPECT_EQ(checked->n, c.n) << c.link;
  }
  // With no valid configured server, no link is well-formed.
  EXPECT_FALSE(check_deep_link(parsed("velquist://pair?" + ok), "s.example"));
}

TEST(PassPhrase, MapsEachByteIntoTheAlphabet) {
  // Bytes past the probes stay zero and so map to 'A'.
  std::array<std::uint8_t, kPassPhraseLength> bytes{};
  // The probes are consistent with alphabet[byte % 57]: 57 wraps to 'A', and 255 % 57 = 27 lands
  // on 'd'. Indices 23/24 and 48 mark where 'Z'/'a' and 'z' fall, and 56 gives '9'.
  const std::pair<std::uint8_t, char> probes[] = {{0, 'A'},  {57, 'A'}, {24, 'a'}, {255, 'd'},
                                                  {56, '9'}, {23, 'Z'}, {48, 'z'}};
  for (std::size_t i = 0; i < std::size(probes); ++i) bytes[i] = probes[i].first;
  const std::string phrase = pass_phrase_from_bytes(bytes);
  ASSERT_EQ(phrase.size(), kPassPhraseLength);
  for (std::size_t i = 0; i < std::size(probes); ++i) EXPECT_EQ(phrase[i], probes[i].second) << i;
  // The generated phrase must also pass is_link_secret_text, the check that deep-link n values go
  // through.
  EXPECT_TRUE(is_link_secret_text(phrase));
  for (char banned : std::string("IOl01")) {
    EXPECT_EQ(kPassPhraseAlphabet.find(banned), std::string_view::npos);
  }
  EXPECT_EQ(kPassPhraseAlphabet.size(), 57u);
}

class WebLink : public ::testing::Test {
 protected:
  // The configured URL has a sub path and a trailing slash. The device page opened by
  // start_web_link uses only the origin, while the redemption request keeps the /sub/path/ prefix.
  WebLink() { f.engine().lock_state()->settings.server_url = service.url() + "/sub/path/"; }

  std::string link(std::optional<std::string> n, const std::string& code = "CODE1") {
    std::string text = "velquist://pair?server=" + service.url() + "&code=" + code;
    if (n) text += "&n=" + *n;
    return text;
  }
  // Runs the handling and returns what it wrote to standard error.
  std::string handle(const std::string& text) {
    ::testing::internal::CaptureStderr();
    handle_deep_link(f.engine(), parsed(text));
    return ::testing::internal::GetCapturedStderr();
  }
  // Plants a pending link whose deadline is a full lifetime after the fake clock's current time.
  void make_pending(const std::string& phrase) {
    EngineLock s = f.engine().lock_state();
    s->of_account.web_link_secret = phrase;
    s->of_account.web_link_until = f.clock.now_unix_ms() + kWebLinkLifetimeMs;
  }
  // Stubs the redemption GET that a matching link triggers, so the redemption succeeds and reaches
  // the confirmation dialog.
  void preview_answers() {
    service.on("GET", "/sub/path/api/device/link/CODE1", Reply::json(R"({"display_name":"Ann"})"));
  }

  // Keeps English active for the fixture's lifetime, so msg() matches the text the engine stores.
  ScopedUiLanguage en{UiLanguage::En};
  test::StandInService service;
  // Declared after the service, so the engine fixture is destroyed first while the service is
  // still running.
  test::EngineFixture f;
};

// Start clears the old message and error but leaves message_warn set. It stores a phrase of
// kPassPhraseLength alphabet characters with a deadline 300'000 ms ahead, and opens exactly one
// URL that carries that phrase as n.
TEST_F(WebLink, StartOpensTheDevicePageOfTheServersOrigin) {
  {
    EngineLock s = f.engine().lock_state();
    s->of_account.message = "old";
    s->of_account.message_warn = true;
    s->of_account.error = "old error";
  }
  start_web_link(f.engine());
  const EngineState s = f.copy_state();
  ASSERT_TRUE(s.of_account.web_link_secret);
  EXPECT_EQ(s.of_account.web_link_secret->size(), kPassPhraseLength);
  EXPECT_TRUE(std::ranges::all_of(*s.of_account.web_link_secret, [](char c) {
    return kPassPhraseAlphabet.find(c) != std::string_view::npos;
  }));
  EXPECT_EQ(s.of_account.web_link_until, f.clock.now_unix_ms() + 300'000);
  EXPECT_FALSE(s.of_account.message);
  EXPECT_FALSE(s.of_account.error);
  EXPECT_TRUE(s.of_account.message_warn);
  EXPECT_EQ(f.shell.opened(), std::vector<std::string>{service.url() + "/device?from=tool&n=" +
                                                       *s.of_account.web_link_secret});
  const auto statuses = f.shell.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  // The single status pushed to the page must not contain the secret; only the opened URL carries
  // it.
  EXPECT_EQ(statuses[0].find(*s.of_account.web_link_secret), std::string::npos);
}

TEST_F(WebLink, StartFailuresLeaveThePendingLinkAsItWas) {
  make_pending(kPhrase);
  // The injected byte filler reports failure, so no new phrase can be made and the existing
  // pending one must survive.
  start_web_link(f.engine(), [](std::span<std::uint8_t>) { return false; });
  EngineState s = f.copy_state();
  EXPECT_EQ(s.of_account.error, msg(39));
  EXPECT_EQ(s.of_account.web_link_secret, kPhrase);

  // An ftp server is rejected before any phrase is generated or any page opened, giving a
  // different error.
  f.engine().lock_state()->settings.server_url = "ftp://s.example";
  f.engine().lock_state()->of_account.web_link_secret.reset();
  f.engine().lock_state()->of_account.web_link_until.reset();
  start_web_link(f.engine());
  s = f.copy_state();
  EXPECT_EQ(s.of_account.error, msg(73));
  EXPECT_FALSE(s.of_account.web_link_secret);
  EXPECT_FALSE(s.of_account.web_link_until);
  EXPECT_TRUE(f.shell.opened().empty());
}

// A matching phrase clears the pending link, runs one redemption and one confirmation. The dialog
// is declined, and the resulting message and the cleared link_redeem_running are checked
// afterwards.
TEST_F(WebLink, MatchingLinkIsConsumedAndRedeemed) {
  make_pending(kPhrase);
  preview_answers();
  f.shell.confirm_answer = false;
  EXPECT_EQ(handle(link(kPhrase)), "");
  const EngineState s = f.copy_state();
  EXPECT_FALSE(s.of_account.web_link_secret);
  EXPECT_FALSE(s.of_account.web_link_until);
  EXPECT_FALSE(s.link_redeem_running);
  EXPECT_EQ(s.of_account.message, msg(35));
  EXPECT_EQ(f.shell.confirmations().size(), 1u);
  // The redemption goes to the configured server's origin, not to the link's "server" text.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/sub/path/api/device/link/CODE1");
}

// A phrase differing in its first character and a link without n are both treated as a mismatch:
// the same line is written, and the pending link stays untouched.
TEST_F(WebLink, WrongOrMissingPhraseKeepsThePendingLink) {
  for (const std::optional<std::string>& n :
       {std::optional<std::string>("X" + kPhrase.substr(1)), std::optional<std::string>()}) {
    make_pending(kPhrase);
    f.clock.advance(kLineRepeatInterval);  // each case's line goes out on its own
    EXPECT_EQ(handle(link(n)), "合言葉が合わない接続リンクを無視しました\n");
    const EngineState s = f.copy_state();
    EXPECT_EQ(s.of_account.web_link_secret, kPhrase);
    EXPECT_FALSE(s.of_account.message);
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WebLink, LinkAfterTheDeadlineFindsNothingWaiting) {
  make_pending(kPhrase);
  // The clock lands exactly on web_link_until, and that already counts as expired: the pending
  // link is cleared and msg(38) is set.
  f.clock.advance(std::chrono::milliseconds(kWebLinkLifetimeMs));
  EXPECT_EQ(handle(link(kPhrase)), "接続待ちでないときの接続リンクを無視しました\n");
  const EngineState s = f.copy_state();
  EXPECT_FALSE(s.of_account.web_link_secret);
  EXPECT_FALSE(s.of_account.web_link_until);
  EXPECT_EQ(s.of_account.message, msg(38));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WebLink, MalformedLinkChangesNothing) {
  make_pending(kPhrase);
  // "a+b" fails check_deep_link, so the link is dropped before the pending phrase is looked at,
  // and no status is pushed.
  EXPECT_EQ(handle(link(kPhrase, "a+b")),
            "接続先が違う、または形式が正しくない接続リンクを無視しました\n");
  const EngineState s = f.copy_state();
  EXPECT_EQ(s.of_account.web_link_secret, kPhrase);
  EXPECT_FALSE(s.of_account.message);
  EXPECT_TRUE(f.shell.statuses().empty());
}

TEST_F(WebLink, ALinkFloodWritesBoundedLines) {
  // A page can open links in a loop: the ignored ones leave one line, then the count.
  std::string out;
  // 500 distinct bad links within one repeat interval produce only the first line.
  for (int i = 0; i < 500; ++i) out += handle(link(kPhrase, "bad+" + std::to_string(i)));
  EXPECT_EQ(out, "接続先が違う、または形式が正しくない接続リンクを無視しました\n");
  f.clock.advance(kLineRepeatInterval);
  const std::string next = handle(link(kPhrase, "a+b"));
  // The first line after the interval reports the 499 suppressed repeats.
  EXPECT_NE(next.find("499"), std::string::npos) << next;
}

TEST_F(WebLink, SecondLinkDuringTheDialogIsDroppedSilently) {
  make_pending(kPhrase);
  preview_answers();
  // Runs while the confirmation dialog is open. The outer link has already consumed the pending
  // phrase, so this re-plants one and sends a second link.
  f.shell.on_confirm = [&] {
    make_pending(kPhrase);  // even a new pending link does not let a link in meanwhile
    handle_deep_link(f.engine(), parsed(link(kPhrase)));
  };
  EXPECT_EQ(handle(link(kPhrase)), "");  // neither link wrote a line
  EXPECT_EQ(f.shell.confirmations().size(), 1u);
  // The re-planted phrase is still there because the nested link was dropped without consuming it.
  EXPECT_EQ(f.copy_state().of_account.web_link_secret, kPhrase);

  // After the redemption has ended, links are examined again.
  f.shell.on_confirm = nullptr;
  // Clears the deadline so the next link finds nothing waiting.
  f.engine().lock_state()->of_account.web_link_until.reset();
  EXPECT_EQ(handle(link(kPhrase)), "接続待ちでないときの接続リンクを無視しました\n");
  EXPECT_EQ(f.copy_state().of_account.message, msg(38));
}

// A 404 on the redemption sets msg(66) and clears link_redeem_running so later links are handled,
// and no dialog is shown.
TEST_F(WebLink, RedemptionErrorIsShownAndReleasesTheGuard) {
  make_pending(kPhrase);
  service.on("GET", "/sub/path/api/device/link/CODE1", Reply::json("{}", 404));
  handle(link(kPhrase));
  const EngineState s = f.copy_state();
  EXPECT_EQ(s.of_account.error, msg(66));
  EXPECT_FALSE(s.link_redeem_running);
  EXPECT_TRUE(f.shell.confirmations().empty());
}

}  // namespace
}  // namespace velquist
