// The web hand-off and analytics-consent commands against the stand-in service.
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

// An event recorded under `server`.
TelemetryEvent event(std::string name, std::string server) {
  // Params are empty, and the event is tagged with the server it was recorded for.
  return {std::move(name), nlohmann::json::object(), std::move(server)};
}

// A paired PC with an analytics id whose account has not answered yet: two events wait, one
// from before waits for the page.
class WebAccountCommands : public ::testing::Test {
 protected:
  // Runs after all members exist, so service.url() is ready. me_loaded stays false, which keeps
  // new events pending.
  WebAccountCommands() {
    EngineLock s = f.engine().lock_state();
    s->settings.server_url = service.url();
    s->settings.token = "t";
    s->of_account.analytics_id = "a1";
    s->of_account.telemetry_pending = {event("first", service.url()),
                                       event("second", service.url())};
    s->of_account.telemetry_outbox = {event("older", service.url())};
  }

  // Counts the shell events with the given name across the whole test.
  std::size_t count(const std::string& event_name) const {
    std::size_t n = 0;
    for (const auto& e : f.shell.events()) n += e.name == event_name;
    return n;
  }

  ScopedUiLanguage en{UiLanguage::En};
  test::StandInService service;
  test::EngineFixture f;
};

// One authorised PUT carries the consent. The outbox then holds the older event, the consent
// event, and the two pending events in their original order.
TEST_F(WebAccountCommands, ConsentOnIsSentThenTheWaitingEventsFollowItsOwn) {
  test::serve_account_routes(service);
  EXPECT_EQ(answer_text(set_analytics_consent_command(f.shared(), true)), "null");

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/api/me/analytics");
  EXPECT_EQ(requests[0].body, R"({"consent":true})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

  const EngineState s = f.copy_state();
  EXPECT_EQ(s.of_account.consent, true);
  EXPECT_TRUE(s.of_account.me_loaded);
  EXPECT_TRUE(s.of_account.telemetry_pending.empty());
  EXPECT_EQ(event_names(s.of_account.telemetry_outbox),
            (std::vector<std::string>{"older", "tool_consent_set", "first", "second"}));
  // The consent event records its state as "on".
  EXPECT_EQ(s.of_account.telemetry_outbox[1].params["state"], "on");
  EXPECT_EQ(count("status"), 1u);
  EXPECT_GE(count("telemetry"), 1u);
  EXPECT_EQ(nlohmann::json::parse(f.shell.statuses()[0])["analytics"]["consent"], true);
}

// Consent off empties both queues and records no consent event.
TEST_F(WebAccountCommands, ConsentOffEmptiesBothQueuesAndRecordsNothing) {
  test::serve_account_routes(service);
  EXPECT_EQ(answer_text(set_analytics_consent_command(f.shared(), false)), "null");
  EXPECT_EQ(service.requests().at(0).body, R"({"consent":false})");
  const EngineState s = f.copy_state();
  EXPECT_EQ(s.of_account.consent, false);
  EXPECT_TRUE(s.of_account.me_loaded);
  EXPECT_TRUE(s.of_account.telemetry_pending.empty());
  EXPECT_TRUE(s.of_account.telemetry_outbox.empty());
  EXPECT_EQ(count("status"), 1u);
  EXPECT_EQ(count("telemetry"), 0u);
}

// A missing token and a 401 give the same error, and only the paired case sends a request. A 500
// error includes the status line and body. In every case the token is kept, nothing is queued or
// set, and no event is pushed.
TEST_F(WebAccountCommands, ConsentFailuresChangeNothingAndNeverSignOut) {
  const struct {
    const char* name;
    bool paired;
    Reply reply;
    std::string error;
  } cases[] = {
      {"no token", false, Reply::text(204, ""), msg(65)},
      {"refused", true, Reply::text(401, ""), msg(65)},
      {"server error", true, Reply::text(500, "oops"),
       msg(68, {"500 Internal Server Error", "oops"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StandInService server;
    test::EngineFixture engine;
    {
      EngineLock s = engine.engine().lock_state();
      s->settings.server_url = server.url();
      if (c.paired) s->settings.token = "t";
      s->of_account.telemetry_pending = {event("first", server.url())};
    }
    server.on("PUT", "/api/me/analytics", c.reply);

    EXPECT_EQ(answer_text(set_analytics_consent_command(engine.shared(), true)),
              "error: " + c.error);
    EXPECT_EQ(server.requests().size(), c.paired ? 1u : 0u);
    const EngineState s = engine.copy_state();
    EXPECT_FALSE(s.of_account.consent);
    EXPECT_FALSE(s.of_account.me_loaded);
    EXPECT_EQ(event_names(s.of_account.telemetry_pending), std::vector<std::string>{"first"});
    EXPECT_EQ(s.settings.token.has_value(), c.paired);
    EXPECT_FALSE(s.of_account.error);
    EXPECT_TRUE(engine.shell.events().empty());
  }
}

TEST_F(WebAccountCommands, RegisterRecordsWhereTheUserCameFromThenHandsOff) {
  // With the account known and consenting, the event reaches the outbox straight away.
  {
    EngineLock s = f.engine().lock_state();
    s->of_account.me_loaded = true;
    s->of_account.consent = true;
    s->of_account.telemetry_outbox.clear();
  }
  // The hand-off always fails here, so each case checks the fallback.
  service.on("POST", "/api/device/web-handoff", Reply::text(500, "down"));
  const struct {
    const char* place;
    // Any place other than an exact "trial_limit" is recorded as "tool_card".
    const char* where;
  } cases[] = {
      {"trial_limit", "trial_limit"}, {"TRIAL_LIMIT", "tool_card"},
      {"trial_limit ", "tool_card"},  {"", "tool_card"},
      {"tool_card", "tool_card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    // Even with the hand-off failing, the command answers null and opens the server's plain
    // account page.
    EXPECT_EQ(answer_text(open_register_command(f.shared(), c.place)), "null");
    const EngineState s = f.copy_state();
    ASSERT_FALSE(s.of_account.telemetry_outbox.empty());
    EXPECT_EQ(s.of_account.telemetry_outbox.back().name, "register_click");
    EXPECT_EQ(s.of_account.telemetry_outbox.back().params["where"], c.where);
    EXPECT_EQ(f.shell.opened().back(), service.url() + "/account");
  }
  const auto request = service.requests().at(0);
  // The hand-off request asks for the register destination.
  EXPECT_EQ(request.body, R"({"next":"register"})");
}

TEST_F(WebAccountCommands, OpenWebOpensTheSignedInHomePage) {
  test::serve_account_routes(service);
  EXPECT_EQ(answer_text(open_web_command(f.shared())), "null");
  EXPECT_EQ(service.requests().at(0).body, R"({"next":"home"})");
  // A successful hand-off opens the hand-off page for home and pushes no status.
  EXPECT_EQ(f.shell.opened(), std::vector<std::string>{service.url() + "/handoff/home"});
  EXPECT_EQ(count("status"), 0u);
}

}  // namespace
}  // namespace velquist
