// The guest start and the web link, as the page's commands run them against the stand-in
// service.
#include <gtest/gtest.h>

#include <string>

#include "app/engine/messages/telemetry.h"
#include "app/shell/commands/command_handlers.h"
#include "base/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

using test::answer_text;
using test::event_names;
using test::msg;
using test::Reply;

// Each test starts unpaired with an earlier error set; the address ends in "//", yet the request
// must still reach /api/guest/device.
class GuestStart : public ::testing::Test {
 protected:
  GuestStart() {
    EngineLock s = f.engine().lock_state();
    s->settings.server_url = service.url() + "//";
    s->of_account.error = "earlier";
  }

  ScopedUiLanguage en{UiLanguage::En};
  test::StandInService service;
  test::EngineFixture f;
};

TEST_F(GuestStart, PairsAsGuestWithTheTokenTheServiceGives) {
  test::serve_account_routes(service);
  // Unknown analytics consent keeps the events waiting, so their order stays visible.
  service.on("GET", "/api/me", Reply::text(503, "later"));

  // A successful start answers the page with null.
  EXPECT_EQ(answer_text(start_guest_command(f.shared())), "null");

  const auto requests = service.requests();
  ASSERT_GE(requests.size(), 1u);
  const auto& guest = requests[0];
  EXPECT_EQ(guest.method, "POST");
  EXPECT_EQ(guest.path, "/api/guest/device");
  // The request asks with consent and carries no Authorization header, since the PC holds no token
  // yet.
  EXPECT_EQ(guest.body, R"({"consent":true})");
  EXPECT_EQ(guest.header("Content-Type"), "application/json");
  EXPECT_EQ(guest.header("User-Agent"), "Velquist/0.1.2");
  EXPECT_EQ(guest.header("Accept-Language"), "en");
  EXPECT_EQ(guest.header_count("Authorization"), 0u);

  const EngineState s = f.copy_state();
  EXPECT_EQ(s.settings.token, std::string(test::kStandInGuestToken));
  // Two events wait in this order, the first tagged with the tool entry and the second with the
  // guest method.
  EXPECT_EQ(event_names(s.of_account.telemetry_pending),
            (std::vector<std::string>{"guest_start", "tool_pairing_success"}));
  EXPECT_EQ(s.of_account.telemetry_pending[0].params["entry"], "tool");
  EXPECT_EQ(s.of_account.telemetry_pending[1].params["method"], "guest");
  // "Connected" was shown before the account refresh reported its own failure.
  bool connected_shown = false;
  for (const std::string& status : f.shell.statuses()) {
    connected_shown |= nlohmann::json::parse(status)["message"] == msg(34);
  }
  EXPECT_TRUE(connected_shown);
  // The token never appears in any event sent to the page.
  for (const auto& event : f.shell.events()) {
    EXPECT_EQ(event.payload.find(test::kStandInGuestToken), std::string::npos);
  }
}

TEST_F(GuestStart, FailuresAnswerThePageAndLeaveThePcUnpaired) {
  // The cases run with the Korean UI language in effect.
  ScopedUiLanguage ko{UiLanguage::Ko};
  const struct {
    const char* name;
    Reply reply;
    std::string error;
  } cases[] = {
      {"too many attempts", Reply::text(429, "slow down"), msg(67)},
      {"server busy", Reply::text(503, "busy"), msg(68, {"503 Service Unavailable", "busy"})},
      {"unauthorized", Reply::text(401, ""), msg(65)},
      {"no token field", Reply::json("{}"), "missing field `token` at line 1 column 2"},
      {"token twice", Reply::json(R"({"token":"a","token":"b"})"),
       "duplicate field `token` at line 1 column 20"},
      {"garbage after the value", Reply::json(R"({"token":"a"} x)"),
       "trailing characters at line 1 column 15"},
  };
  // Bodies that fail to parse answer with the parser's text and position: column 20 is the end of
  // the second "token" key, column 15 is the x after the object and a space.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StandInService server;
    test::EngineFixture engine;
    {
      EngineLock s = engine.engine().lock_state();
      s->settings.server_url = server.url();
      s->of_account.error = "earlier";
    }
    server.on("POST", "/api/guest/device", c.reply);

    // A failure answers "error: " and its text, while the token stays unset, no telemetry waits,
    // the earlier error stays and no status is shown.
    EXPECT_EQ(answer_text(start_guest_command(engine.shared())), "error: " + c.error);
    const EngineState s = engine.copy_state();
    EXPECT_FALSE(s.settings.token);
    EXPECT_TRUE(s.of_account.telemetry_pending.empty());
    EXPECT_EQ(s.of_account.error, "earlier");
    EXPECT_TRUE(engine.shell.statuses().empty());
    // Exactly one request, so a failed start is not retried.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(GuestStart, UnreachableServerAnswersTheClientsError) {
  // A closed port fails inside the HTTP client, and that error is what the command returns.
  f.engine().lock_state()->settings.server_url = test::closed_port_url();
  const auto result = start_guest_command(f.shared());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().has_http_client_error());
  EXPECT_FALSE(f.copy_state().settings.token);
}

TEST_F(GuestStart, AcceptsTheArrayFormAndSendsNothingOncePaired) {
  // The service may send the token as a one-element array with whitespace around it.
  service.on("POST", "/api/guest/device", Reply::json(R"( ["t-array"] )"));
  service.on("GET", "/api/me", Reply::text(503, "later"));
  EXPECT_EQ(answer_text(start_guest_command(f.shared())), "null");
  EXPECT_EQ(f.copy_state().settings.token, "t-array");

  // Once paired, a second start answers null without calling the service again.
  EXPECT_EQ(answer_text(start_guest_command(f.shared())), "null");
  EXPECT_EQ(service.request_count("/api/guest/device"), 1u);
}

TEST(BeginWebLink, AnswersNullAndReportsThroughTheStatus) {
  ScopedUiLanguage en{UiLanguage::En};
  test::EngineFixture f;
  // The /base/ path of the server address does not reach the opened link, which starts at the
  // host's /device.
  f.engine().lock_state()->settings.server_url = "https://svc.example/base/";
  EXPECT_EQ(answer_text(begin_web_link_command(f.shared())), "null");
  ASSERT_EQ(f.shell.opened().size(), 1u);
  EXPECT_TRUE(f.shell.opened()[0].starts_with("https://svc.example/device?from=tool&n="));
  // Opening the link sets web_link_until.
  EXPECT_TRUE(f.copy_state().of_account.web_link_until);

  test::EngineFixture bad;
  bad.engine().lock_state()->settings.server_url = "not an address";
  // An unusable address still answers null; the failure goes to the account error, and nothing is
  // opened or timed.
  EXPECT_EQ(answer_text(begin_web_link_command(bad.shared())), "null");
  EXPECT_TRUE(bad.copy_state().of_account.error);
  EXPECT_FALSE(bad.copy_state().of_account.web_link_until);
  EXPECT_TRUE(bad.shell.opened().empty());
}

}  // namespace
}  // namespace velquist
