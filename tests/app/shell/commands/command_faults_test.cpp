// The page's commands that call the service, and the probe of the server's web UI, against a
// service that fails in each way the stand-in can play: the answer the page gets, nothing
// changed that the failure should leave alone, no hang, and the next call working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/commands/command_handlers.h"
#include "app/shell/server_probe.h"
#include "base/messages.h"
#include "tests/support/network_faults.h"

namespace velquist {
namespace {

using test::Fault;
using test::FaultBench;
using test::Reply;

// Account body served for GET /api/me in the guest case, so that once a guest token is stored the
// account load that follows gets a valid answer.
constexpr const char* kGuestMe =
    R"({"user":{"id":"g1","display_name":"Guest","is_guest":true},"analytics_id":"a1",)"
    R"("analytics_consent":true,"trial":{"limit":3,"used":0,"remaining":3}})";

// The page's answer: its error text, or "ok".
std::string answer(const Result<CommandOutput>& result) {
  // Collapses a command's Result into one string, "ok" or the error's full text, so every fault
  // case can be checked with a single matcher.
  return result ? "ok" : result.error().full_text();
}

TEST(CommandFaults, StartGuestAnswersTheErrorAndStaysUnpaired) {
  constexpr const char* kToken = R"({"token":"guest-token"})";
  // Each fault case gets a fresh FaultBench, so nothing a failed call leaves behind reaches the
  // next case.
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    b.service.on("GET", "/api/me", Reply::json(kGuestMe));
    {
      EngineLock s = b.engine().lock_state();
      // The bench starts paired; clearing the token lets the guest start reach the service, and
      // the "earlier" error shows whether a failure overwrites the account status.
      s->settings.token.reset();
      s->of_account.error = "earlier";
    }
    // Only POST /api/guest/device misbehaves, with this case's fault and kToken as its body.
    b.inject(c.fault, "POST", "/api/guest/device", kToken);

    EXPECT_THAT(answer(start_guest_command(b.fixture.shared())), test::fault_error(c.fault));

    const EngineState s = b.state();
    EXPECT_FALSE(s.settings.token);
    EXPECT_EQ(s.of_account.error,
              "earlier");  // the page shows the answer; the status is left alone
    // A failed start queues no telemetry.
    EXPECT_TRUE(s.of_account.telemetry_pending.empty());

    // After recovery the same bench must pair normally, so the fault left nothing stuck for the
    // next call.
    b.recover();
    b.service.on("POST", "/api/guest/device", Reply::json(kToken));
    EXPECT_EQ(answer(start_guest_command(b.fixture.shared())), "ok");
    EXPECT_EQ(b.state().settings.token, "guest-token");
  }
}

TEST(CommandFaults, StartPairingAnswersTheErrorAndNeverSignsOut) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    const std::string started = R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
                                R"("verification_url":")" +
                                b.service.url() + R"(/device/verify","interval":5})";
    // Seeded so the test can tell that a failed pairing start leaves the account status as it was.
    b.engine().lock_state()->of_account.error = "earlier";
    b.inject(c.fault, "POST", "/api/device/start", started);

    EXPECT_THAT(answer(start_pairing_command(b.fixture.shared())), test::fault_error(c.fault));

    EngineState s = b.state();
    EXPECT_FALSE(s.of_account.pairing);
    // "tok-1" is the bench's starting token; no fault, a 401 included, signs the PC out during a
    // pairing start.
    EXPECT_EQ(s.settings.token, "tok-1");
    EXPECT_EQ(s.of_account.error, "earlier");
    // A failed start opens no page in the browser.
    EXPECT_TRUE(b.fixture.shell.opened().empty());
    EXPECT_EQ(b.fixture.runtime.pending(), 0u);  // no poll started

    b.recover();
    b.service.on("POST", "/api/device/start", Reply::json(started));
    EXPECT_EQ(answer(start_pairing_command(b.fixture.shared())), "ok");
    s = b.state();
    ASSERT_TRUE(s.of_account.pairing);
    EXPECT_EQ(s.of_account.pairing->user_code, "ABCD-EFGH");
  }
}

TEST(CommandFaults, SignOutForgetsLocallyWhateverTheServiceDoes) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    b.inject(c.fault, "POST", "/api/device/logout", "{}");

    // Sign-out answers "ok" and forgets the token and any error whatever fault the logout request
    // meets.
    EXPECT_EQ(answer(sign_out_command(b.fixture.shared())), "ok");
    EXPECT_FALSE(b.state().settings.token);
    EXPECT_FALSE(b.state().of_account.error);

    b.recover();
    // A token set after recovery must be the one the next logout carries as its Bearer header, so
    // the first sign-out kept no old token.
    b.engine().lock_state()->settings.token = "tok-2";
    b.service.on("POST", "/api/device/logout", Reply::text(204, ""));
    EXPECT_EQ(answer(sign_out_command(b.fixture.shared())), "ok");
    EXPECT_EQ(b.service.requests().back().header("Authorization"), "Bearer tok-2");
  }
}

TEST(CommandFaults, AnalyticsConsentAnswersTheErrorAndKeepsTheChoice) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    b.inject(c.fault, "PUT", "/api/me/analytics", "{}");

    const std::string first = answer(set_analytics_consent_command(b.fixture.shared(), true));

    EngineState s = b.state();
    // Faults that only spoil the reply body still count as success, because the status already
    // accepted the choice.
    if (test::body_fault(c.fault)) {
      // The service said yes; only the body it need not send went wrong.
      EXPECT_EQ(first, "ok");
      EXPECT_EQ(s.of_account.consent, true);
    } else {
      EXPECT_THAT(first, test::fault_error(c.fault));
      // Every other fault leaves consent unset and the account not marked as loaded.
      EXPECT_FALSE(s.of_account.consent);
      EXPECT_FALSE(s.of_account.me_loaded);
    }
    EXPECT_EQ(s.settings.token, "tok-1");  // not even a 401 signs out here
    EXPECT_FALSE(s.of_account.error);

    b.recover();
    b.service.on("PUT", "/api/me/analytics", Reply::text(204, ""));
    EXPECT_EQ(answer(set_analytics_consent_command(b.fixture.shared(), false)), "ok");
    EXPECT_EQ(b.state().of_account.consent, false);
  }
}

TEST(CommandFaults, ProbeOfTheWebUiNamesWhatWentWrong) {
  ScopedUiLanguage english(UiLanguage::En);
  // Both expected probe texts are formatted in English under the scoped language, the second with
  // the HTTP status filled in.
  const std::string no_answer = format_message(UiLanguage::En, MessageId{74});
  const auto not_responding = [](const char* status) {
    return format_message(UiLanguage::En, MessageId{75}, {status});
  };
  // Bounds each probe so a service that never answers ends in the no-answer error instead of
  // hanging the loop.
  constexpr std::chrono::milliseconds kLimit{1000};
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    test::StandInService service;
    const std::string page = "<!doctype html><title>Velquist</title>";
    // faulty_reply gives nothing for faults with no reply to serve; those cases probe a closed
    // port instead.
    const auto reply = test::faulty_reply(c.fault, 200, page);
    if (reply) service.on("GET", "/desktop/", *reply);
    const std::string server = reply ? service.url() : test::closed_port_url();

    const auto probed = probe_server(server, kLimit);

    // The probe asks for the status only: once the headers came, the body does not matter.
    std::string expected = "ok";
    // Unreachable and Silent share the no-answer text; 503 and 401 give the not-responding text
    // carrying that status.
    if (c.fault == Fault::Unreachable || c.fault == Fault::Silent) expected = no_answer;
    if (c.fault == Fault::ServerError) expected = not_responding("503");
    if (c.fault == Fault::Unauthorized) expected = not_responding("401");
    EXPECT_EQ(probed ? "ok" : probed.error().full_text(), expected);

    // The same service, now answering plainly, must probe fine, so a failed probe does not spoil
    // the next one.
    service.on("GET", "/desktop/", Reply::text(200, page));
    EXPECT_TRUE(probe_server(service.url(), kLimit));
  }
}

}  // namespace
}  // namespace velquist
