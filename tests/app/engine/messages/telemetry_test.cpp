/*
 * Tests the telemetry queue. record_telemetry holds events in telemetry_pending until the account
 * is known to be this PC's: a token is set, "/api/me" has loaded, and it carries an analytics id
 * and consent. flush_pending_telemetry then moves them to telemetry_outbox and emits one
 * "telemetry" event with a null payload. The page pulls the events with take_telemetry, which
 * drains the outbox. Missing consent or id drops the events, the outbox keeps the newest fifty,
 * and an event is dropped if the server URL changed after it was recorded.
 */
#include "app/engine/messages/telemetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

using test::event_names;

// The token is what makes a loaded account count as this PC's; without it the events stay pending.
EngineState paired_state() {
  EngineState state;
  state.settings = default_settings();
  state.settings.token = "tok";
  return state;
}

// The account answered "/api/me" with this analytics id and consent.
void account_known(test::EngineFixture& f, std::optional<std::string> id,
                   std::optional<bool> consent) {
  // The lock is held only for this scope, so the writes are done before the caller flushes.
  EngineLock state = f.engine().lock_state();
  state->of_account.me_loaded = true;
  state->of_account.analytics_id = std::move(id);
  state->of_account.consent = consent;
}

// Both ends are inclusive: numbered(11, 60) gives e11 through e60, fifty names.
std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("e" + std::to_string(i));
  return out;
}

// Each emission must carry "null", so the page learns only that events are waiting and must fetch
// them with take_telemetry.
std::size_t telemetry_emissions(const test::FakeShell& shell) {
  std::size_t n = 0;
  for (const auto& e : shell.events()) {
    if (e.name == "telemetry") {
      EXPECT_EQ(e.payload, "null");
      ++n;
    }
  }
  return n;
}

TEST(Telemetry, WaitsForTheAccountThenMovesOnceWithConsent) {
  test::EngineFixture f(paired_state());
  // The page is told only after the lock is released.
  f.shell.on_emit = [&] { (void)f.engine().lock_state(); };
  // Twenty-five are recorded before the account loads, but only e1 to e20 stay pending: past the
  // limit the newest are dropped.
  for (int i = 1; i <= 25; ++i) record_telemetry(f.engine(), "e" + std::to_string(i), {});

  EXPECT_EQ(event_names(f.copy_state().of_account.telemetry_pending), numbered(1, 20));
  EXPECT_EQ(telemetry_emissions(f.shell), 0u);

  account_known(f, "a-1", true);
  flush_pending_telemetry(f.engine());
  EXPECT_TRUE(f.copy_state().of_account.telemetry_pending.empty());
  EXPECT_EQ(event_names(f.copy_state().of_account.telemetry_outbox), numbered(1, 20));
  // The whole batch of twenty causes a single emission.
  EXPECT_EQ(telemetry_emissions(f.shell), 1u);

  flush_pending_telemetry(f.engine());
  // Pending is now empty, so a second flush emits nothing.
  EXPECT_EQ(telemetry_emissions(f.shell), 1u);
}

TEST(Telemetry, DroppedWithoutConsentOrId) {
  const struct {
    std::optional<std::string> id;
    std::optional<bool> consent;
  } cases[] = {{"a-1", false}, {"a-1", std::nullopt}, {std::nullopt, true}};
  for (const auto& c : cases) {
    test::EngineFixture f(paired_state());
    record_telemetry(f.engine(), "early", {});
    account_known(f, c.id, c.consent);
    flush_pending_telemetry(f.engine());
    // After a flush without consent, the late event is dropped too rather than waiting.
    record_telemetry(f.engine(), "late", {});

    const EngineState state = f.copy_state();
    EXPECT_TRUE(state.of_account.telemetry_pending.empty());
    EXPECT_TRUE(state.of_account.telemetry_outbox.empty());
    EXPECT_EQ(telemetry_emissions(f.shell), 0u);
  }
}

TEST(Telemetry, UnknownAccountKeepsEventsPendingThroughAFlush) {
  test::EngineFixture f;  // no token: even a loaded account is not known to be this PC's
  {
    EngineLock state = f.engine().lock_state();
    state->of_account.me_loaded = true;
    state->of_account.analytics_id = "a-1";
    state->of_account.consent = true;
  }
  record_telemetry(f.engine(), "e1", {});
  flush_pending_telemetry(f.engine());
  EXPECT_EQ(event_names(f.copy_state().of_account.telemetry_pending), numbered(1, 1));
  EXPECT_EQ(telemetry_emissions(f.shell), 0u);
}

TEST(Telemetry, OutboxKeepsTheNewestFifty) {
  test::EngineFixture f(paired_state());
  account_known(f, "a-1", true);
  // With the account already known, each event goes straight to the outbox and emits, giving 60
  // emissions.
  for (int i = 1; i <= 60; ++i) record_telemetry(f.engine(), "e" + std::to_string(i), {});

  // The oldest ten, e1 to e10, were dropped to keep fifty.
  EXPECT_EQ(event_names(f.copy_state().of_account.telemetry_outbox), numbered(11, 60));
  EXPECT_EQ(telemetry_emissions(f.shell), 60u);
}

TEST(Telemetry, AppVersionAndWhatThePageTakes) {
  test::EngineFixture f(paired_state());
  account_known(f, "a-1", true);
  // A caller's app_version is overwritten with the engine's own, and a non-object params value is
  // passed on without one.
  record_telemetry(f.engine(), "upload_success", {{"kind", "now"}, {"app_version", "9.9"}});
  record_telemetry(f.engine(), "odd", nlohmann::json::array({1}));
  record_telemetry(f.engine(), "vrchat_detected", nlohmann::json::object());

  EXPECT_EQ(take_telemetry(f.engine()).dump(),
            R"([{"name":"upload_success","params":{"app_version":"0.1.2","kind":"now"}},)"
            R"({"name":"odd","params":[1]},)"
            R"({"name":"vrchat_detected","params":{"app_version":"0.1.2"}}])");
  EXPECT_EQ(take_telemetry(f.engine()).dump(), "[]");
}

TEST(Telemetry, TakingAfterConsentWithdrawnGivesNothingAndEmpties) {
  test::EngineFixture f(paired_state());
  account_known(f, "a-1", true);
  record_telemetry(f.engine(), "e1", {});
  // Consent is withdrawn after the event was queued.
  f.engine().lock_state()->of_account.consent = false;

  EXPECT_EQ(take_telemetry(f.engine()).dump(), "[]");
  EXPECT_TRUE(f.copy_state().of_account.telemetry_outbox.empty());
}

// An event goes only to the server it was recorded under: one that waited for the account, or
// for the page, while the server changed is dropped.
TEST(Telemetry, AnEventGoesOnlyToTheServerItWasRecordedUnder) {
  test::EngineFixture f(paired_state());
  // "waited" is pending under a, "queued" is in the outbox under a, and "at-b" is in the outbox
  // under b, so only "at-b" survives the flush and the take.
  f.engine().lock_state()->settings.server_url = "https://a.example";
  record_telemetry(f.engine(), "waited", {});
  account_known(f, "a-1", true);
  record_telemetry(f.engine(), "queued", {});
  f.engine().lock_state()->settings.server_url = "https://b.example";
  record_telemetry(f.engine(), "at-b", {});
  flush_pending_telemetry(f.engine());
  const nlohmann::json taken = take_telemetry(f.engine());
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["name"], "at-b");
}

}  // namespace
}  // namespace velquist
