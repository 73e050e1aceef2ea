#include "app/engine/account/link_redemption.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/engine/state/account_stamp.h"
#include "base/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

using test::Reply;

// The text of a numbered message in the given language, English by default.
std::string msg(int id, UiLanguage language = UiLanguage::En) {
  return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
}

TEST(LinkDialogText, GuestWithoutVrchatNameOrIdPrefix) {
  // A guest preview with no account name and no ID prefix. The missing prefix prints as
  // "(unknown)", and the guest flag adds the guest note. With no stored token, the text ends in
  // messages 47, 48 and 50.
  LinkPreview p{"N", std::nullopt, "discord", "F", std::nullopt, true};
  EXPECT_EQ(link_dialog_text(UiLanguage::En, p, false),
            "Connect as N?\n"
            "\n"
            "Display name: N (guest, not registered with Discord)\n"
            "Friend code: F\n"
            "ID starts with: (unknown)\n"
            "\n" +
                msg(47) + "\n" + msg(48) + "\n\n" + msg(50));
}

TEST(LinkDialogText, AccountLinesAndTheReplacementWarning) {
  // Each case checks only that its part appears somewhere in the text. The display name keeps its
  // spaces, while the account name is trimmed, and a blank one drops that line. Empty codes print
  // empty rather than "(unknown)". Each \n, \r, U+2028, U+202E and U+0085 becomes U+FFFD, so a
  // field cannot add lines of its own.
  const struct {
    const char* name;
    LinkPreview preview;
    bool token_stored;
    std::string expected_part;
  } cases[] = {
      {"trimmed VRChat name",
       {" N ", "  Ann  ", {}, {}, {}, false},
       false,
       "Connect as  N ?\n\nVRChat: Ann\n"},
      {"blank VRChat name, member", {"N", "   ", {}, {}, {}, false}, false, "\nDisplay name: N\n"},
      {"blank VRChat name, guest",
       {"N", "\t ", {}, {}, {}, true},
       false,
       "\nDisplay name: N (guest, not registered with Discord)\n"},
      {"empty codes shown empty",
       {"N", {}, {}, "", "", false},
       false,
       "\nFriend code: \nID starts with: \n"},
      {"token stored",
       {"N", {}, {}, {}, {}, false},
       true,
       msg(48) + "\n\n" + msg(49) + "\n\n" + msg(50)},
      {"forged lines flattened",
       {"Eve\nVRChat: Bob", "\u202Eboj\u2028x", {}, "F\rG", "\x85", false},
       false,
       "Connect as Eve\uFFFDVRChat: Bob?\n\nVRChat: \uFFFDboj\uFFFDx\nFriend code: F\uFFFDG\n"
       "ID starts with: \uFFFD\n"},
  };
  for (const auto& c : cases) {
    const std::string text = link_dialog_text(UiLanguage::En, c.preview, c.token_stored);
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << c.name << "\n" << text;
  }
  // Without a stored token, the replacement warning (message 49) is left out.
  EXPECT_EQ(link_dialog_text(UiLanguage::En, {"N", {}, {}, {}, {}, false}, false).find(msg(49)),
            std::string::npos);
  // find == 0 means the Japanese text starts this way. Note that a missing friend code prints the
  // Japanese unknown marker.
  EXPECT_EQ(link_dialog_text(UiLanguage::Ja, {"N", {}, {}, {}, {}, false}, false)
                .find("N として接続しますか？\n\n表示名: N\nフレンドコード: （不明）\n"),
            0u);
}

// Both the object form and a one-element array are accepted, and extra fields are ignored. A
// non-string, a duplicate key, a missing key, an empty token or a token with CR/LF is refused.
TEST(LinkToken, ReadsObjectOrArrayForm) {
  EXPECT_EQ(read_link_token(R"({"token":"t","other":1})"), "t");
  EXPECT_EQ(read_link_token(R"(["t"])"), "t");
  EXPECT_FALSE(read_link_token(R"({"token":5})"));
  EXPECT_FALSE(read_link_token(R"({"token":"a","token":"b"})"));
  EXPECT_FALSE(read_link_token(R"({})"));
  // The token must be usable in a header: refused otherwise, never stored.
  EXPECT_FALSE(read_link_token(R"({"token":"a\r\nX: b"})"));
  EXPECT_FALSE(read_link_token(R"({"token":""})"));
}

// A PC paired to an earlier account; the service previews the link code "Lk-1_x".
// The client a link taken in now redeems with, the configured server being `url`.
AskedClient link_client(Engine& engine, const std::string& url) {
  // The client is asked for without a token, so link requests carry no Authorization header.
  engine.lock_state()->settings.server_url = url;
  return asked_client(engine, WithToken::No);
}

class Redemption : public ::testing::Test {
 protected:
  // Each test starts paired with "old-token" and has a preview and an account reply ready.
  Redemption() {
    f.engine().lock_state()->settings.token = "old-token";
    f.engine().lock_state()->settings.server_url = service.url();
    service.on("GET", "/api/device/link/Lk-1_x",
               Reply::json(R"({"display_name":"Ann","friend_code":"F1","is_guest":false})"));
    service.on("GET", "/api/me",
               Reply::json(R"({"user":{"id":"u2","display_name":"Ann"},)"
                           R"("analytics_id":"a1","analytics_consent":true})"));
  }

  Result<RedeemOutcome> redeem() {
    // The URL passed here ends in a slash. The paths recorded in DialogThatCannotBeShownIsAnError
    // still show no doubled slash.
    return redeem_web_link(f.engine(), link_client(f.engine(), service.url() + "/"), "Lk-1_x");
  }
  std::vector<std::string> telemetry_names() {
    std::vector<std::string> names;
    // Each outbox entry is read as "name:method" so both parts are checked at once.
    for (const auto& e : f.copy_state().of_account.telemetry_outbox) {
      names.push_back(e.name + ":" + e.params.value("method", ""));
    }
    return names;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  ScopedUiLanguage en{UiLanguage::En};
  test::StandInService service;
  test::EngineFixture f;
};

TEST_F(Redemption, ConfirmedLinkPairsWithTheRedeemedToken) {
  for (const char* body : {R"({"token":"new-token"})", R"(["new-token"])"}) {
    SCOPED_TRACE(body);
    {
      // Each row from a PC paired to an earlier account whose state is not known yet.
      EngineLock state = f.engine().lock_state();
      state->settings.token = "old-token";
      // Resetting the account state makes each round's telemetry and account checks see only that
      // round.
      replace_account_state(*state);
    }
    service.on("POST", "/api/device/link/redeem", Reply::json(body));
    f.shell.confirm_answer = true;
    const auto outcome = redeem();
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(*outcome, RedeemOutcome::Connected);
    const EngineState s = f.copy_state();
    EXPECT_EQ(s.settings.token, "new-token");
    EXPECT_EQ(s.of_account.message, format_message(UiLanguage::En, MessageId{34}));
    EXPECT_FALSE(s.of_account.error);
    EXPECT_EQ(s.of_account.account->id, "u2");
    EXPECT_EQ(telemetry_names(), (std::vector<std::string>{"tool_pairing_start:web_link",
                                                           "tool_pairing_success:web_link"}));
  }
  // The link requests never carry a token; the account refresh afterwards carries the new one.
  int redeems = 0;
  for (const auto& r : service.requests()) {
    if (r.path == "/api/me") {
      // The refresh after pairing must use the token that was just redeemed, not "old-token".
      EXPECT_EQ(r.header("Authorization"), "Bearer new-token");
      continue;
    }
    EXPECT_FALSE(r.header("Authorization")) << r.path;
    if (r.path != "/api/device/link/redeem") continue;
    ++redeems;
    EXPECT_EQ(r.body, R"({"code":"Lk-1_x"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // One redeem per round, each posting the code as JSON.
  EXPECT_EQ(redeems, 2);
}

TEST_F(Redemption, DialogNamesTheAccountInTheLanguageOfThePreview) {
  ScopedUiLanguage ja(UiLanguage::Ja);
  // The answer is not set, so the dialog declines.
  ASSERT_EQ(redeem(), RedeemOutcome::Declined);
  const auto confirmations = f.shell.confirmations();
  ASSERT_EQ(confirmations.size(), 1u);
  EXPECT_EQ(confirmations[0].title, "ベルキス");
  EXPECT_EQ(confirmations[0].confirm_label, msg(32, UiLanguage::Ja));
  EXPECT_EQ(confirmations[0].cancel_label, msg(33, UiLanguage::Ja));
  // token_stored is true because the fixture holds "old-token". F1 comes from the fixture's
  // preview.
  EXPECT_EQ(confirmations[0].message,
            link_dialog_text(UiLanguage::Ja, {"Ann", {}, {}, "F1", {}, false}, true));
  // The window is shown once so the dialog is visible to the user.
  EXPECT_EQ(f.shell.window_shown(), 1);
}

TEST_F(Redemption, DeclineAndFailuresLeaveTheOldPairing) {
  // A case with no preview uses a minimal preview that has only a display name. A case with no
  // error expects a decline. The redeem reply is registered only when one is given.
  const struct {
    const char* name;
    std::optional<Reply> preview;  // none: the default preview
    bool accept;
    std::optional<Reply> redeemed;
    std::optional<std::string> error;  // none: declined
    bool dialog_shown;
  } cases[] = {
      {"declined", {}, false, Reply::json(R"({"token":"t"})"), std::nullopt, true},
      {"preview gone", Reply::json("{}", 404), true, std::nullopt,
       format_message(UiLanguage::En, MessageId{66}), false},
      {"preview not a record", Reply::json(R"({"name":"x"})"), true, std::nullopt,
       "missing field `display_name` at line 1 column 12", false},
      {"redeem gone",
       {},
       true,
       Reply::json("{}", 404),
       format_message(UiLanguage::En, MessageId{66}),
       true},
      {"redeem token not text",
       {},
       true,
       Reply::json(R"({"token":5})"),
       "invalid type: integer `5`, expected a string at line 1 column 10",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineFixture fixture;
    fixture.engine().lock_state()->settings.token = "old-token";
    test::StandInService server;
    server.on("GET", "/api/device/link/Lk-1_x",
              c.preview.value_or(Reply::json(R"({"display_name":"Ann"})")));
    if (c.redeemed) server.on("POST", "/api/device/link/redeem", *c.redeemed);
    fixture.shell.confirm_answer = c.accept;

    const auto outcome =
        redeem_web_link(fixture.engine(), link_client(fixture.engine(), server.url()), "Lk-1_x");
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().full_text(), *c.error);
    } else {
      EXPECT_EQ(outcome, RedeemOutcome::Declined);
    }
    EXPECT_EQ(fixture.shell.confirmations().size(), c.dialog_shown ? 1u : 0u);
    const EngineState s = fixture.copy_state();
    EXPECT_EQ(s.settings.token, "old-token");
    // On a decline, only the preview request is sent and no telemetry is queued.
    if (!c.accept) {
      EXPECT_EQ(server.requests().size(), 1u);
      EXPECT_TRUE(s.of_account.telemetry_pending.empty());
    }
  }
}

TEST_F(Redemption, DialogThatCannotBeShownIsAnError) {
  // The exception's text is carried into the error, and nothing is posted to the redeem endpoint.
  f.shell.on_confirm = [] { throw std::runtime_error("main loop gone"); };
  const auto outcome = redeem();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().full_text().find("main loop gone"), std::string::npos);
  EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/device/link/Lk-1_x"});
}

TEST_F(Redemption, UnreachableServerIsTheClientsError) {
  // A refused connection is reported as an HTTP client error rather than a service reply.
  const auto outcome =
      redeem_web_link(f.engine(), link_client(f.engine(), test::closed_port_url()), "Lk-1_x");
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().has_http_client_error());
}

}  // namespace
}  // namespace velquist
