#include "app/engine/account/pairing.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/token_vault.h"
#include "app/runtime/runtime.h"
#include "base/messages.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/command_runner.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_shell.h"
#include "tests/support/manual_runtime.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using std::chrono::seconds;
using test::Reply;

// Formats an argument-free message in English, so expectations compare the visible text rather
// than the id.
std::string msg(int id) {
  return format_message(UiLanguage::En, MessageId{static_cast<std::uint8_t>(id)});
}

// An engine paired to an earlier account, waiting for the user to approve code "UC-1".
class PairingPoll : public ::testing::Test {
 protected:
  // The whole body runs under one state lock. The stop_token returned by pairing.start is kept in
  // `wake`, and the later tests show that replacing or resetting this pairing signals it.
  PairingPoll() {
    EngineLock s = f.engine().lock_state();
    s->settings.server_url = service.url();
    s->settings.token = "old-token";
    s->of_account.account = MeUser{"old", "Old", std::nullopt, false};
    wake = s->of_account.pairing.start(PairingInfo{"UC-1", "https://example.test/device"});
    // The refresh answers with user u2, so completion can be seen replacing the seeded account
    // "old".
    service.on("GET", "/api/me",
               Reply::json(R"({"user":{"id":"u2","display_name":"Ann"},)"
                           R"("analytics_id":"a1","analytics_consent":true})"));
  }

  // Builds a job from the device code, a client from asked_client, the service's interval in
  // seconds and the current wake token. The default interval 0 is clamped to 2 seconds by
  // poll_wait.
  PairingPollJob job(std::uint64_t interval = 0, std::string device_code = "dev-code") {
    return {std::move(device_code), asked_client(f.engine()).client, interval, wake};
  }
  // Runs the poll on the calling thread and returns only once the poll has ended.
  void poll(std::uint64_t interval = 0) { pairing_poll(job(interval), f.engine()); }
  std::size_t poll_requests() const { return service.request_count("/api/device/poll"); }
  // The device codes the polls sent, in order.
  std::vector<std::string> polled_codes() const {
    std::vector<std::string> out;
    // Only poll requests are parsed; their JSON body holds just the device code.
    for (const auto& r : service.requests()) {
      if (r.path == "/api/device/poll") out.push_back(nlohmann::json::parse(r.body)["device_code"]);
    }
    return out;
  }

  ScopedUiLanguage en{UiLanguage::En};
  test::StandInService service;
  test::EngineFixture f;
  std::stop_token wake;  // of the pairing "UC-1"
};

// Each case restarts the pairing, restores old-token and clears the error, so no case leaks into
// the next. Every outcome, success or failure, must end the pairing. Only the 401 case clears the
// stored token; the others keep old-token unless approval carried a usable one. The status word is
// matched exactly, so "Pending" counts as unknown.
TEST_F(PairingPoll, RepliesAreClassified) {
  const auto pending = Reply::json(R"({"status":"pending"})");
  const struct {
    const char* name;
    std::vector<Reply> replies;
    std::optional<std::string> token;  // stored afterwards
    std::optional<std::string> error;  // shown afterwards
  } cases[] = {
      {"pending then approved",
       {pending, Reply::json(R"({"status":"approved","token":"t1"})")},
       "t1",
       std::nullopt},
      {"array form", {Reply::json(R"(["approved","t2"])")}, "t2", std::nullopt},
      {"approved without token",
       {Reply::json(R"({"status":"approved","token":null})")},
       "old-token",
       msg(37)},
      {"other status word", {Reply::json(R"({"status":"Pending"})")}, "old-token", msg(37)},
      // A token that cannot go into a header is refused, never stored as paired.
      {"token splitting a header",
       {Reply::json(R"({"status":"approved","token":"t\r\nX: 1"})")},
       "old-token",
       format_message(UiLanguage::En, MessageId{61},
                      {"the service's token cannot be used: it holds a character other than "
                       "visible ASCII"})},
      {"3 MiB token",
       {Reply::json(R"({"status":"approved","token":")" + std::string(3 << 20, 'a') + "\"}")},
       "old-token",
       format_message(UiLanguage::En, MessageId{61},
                      {"the service's token cannot be used: it is longer than 4096 bytes"})},
      {"gone", {Reply::json(R"({"status":"pending"})", 410)}, "old-token", msg(37)},
      {"unauthorized", {Reply::json("{}", 401)}, std::nullopt, msg(65)},
      {"server error",
       {Reply::text(500, "boom")},
       "old-token",
       format_message(
           UiLanguage::En, MessageId{61},
           {format_message(UiLanguage::En, MessageId{68}, {"500 Internal Server Error", "boom"})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      EngineLock s = f.engine().lock_state();
      s->settings.token = "old-token";
      wake = s->of_account.pairing.start(PairingInfo{"UC-1", "https://example.test/device"});
      s->of_account.error.reset();
    }
    // Replies are served in order, so "pending then approved" needs two requests within one
    // pairing_poll call.
    service.on("POST", "/api/device/poll", c.replies);
    poll();
    // Reads a snapshot taken after the poll returned, so the checks see no further changes.
    const EngineState s = f.copy_state();
    EXPECT_EQ(s.settings.token, c.token);
    EXPECT_EQ(s.of_account.error, c.error);
    EXPECT_FALSE(s.of_account.pairing);
  }
}

TEST_F(PairingPoll, ApprovalCompletesPairing) {
  // Set beforehand so the test can see completion reset it.
  f.engine().lock_state()->settings.first_capture_offered = true;
  service.on("POST", "/api/device/poll", Reply::json(R"({"status":"approved","token":"new"})"));
  poll();
  const EngineState s = f.copy_state();
  EXPECT_EQ(s.settings.token, "new");
  EXPECT_TRUE(s.settings.onboarded);
  EXPECT_FALSE(s.settings.first_capture_offered);
  EXPECT_TRUE(s.of_account.just_connected);
  EXPECT_EQ(s.of_account.message, msg(34));
  EXPECT_FALSE(s.of_account.error);
  // The new token is also written to the vault under the server URL, not only to settings.
  EXPECT_EQ(f.tokens.load(service.url()), "new");
  // The previous account is replaced by the one the new token belongs to.
  ASSERT_TRUE(s.of_account.account);
  EXPECT_EQ(s.of_account.account->id, "u2");
  // Exactly one success event is queued, tagged with the way of pairing.
  ASSERT_EQ(s.of_account.telemetry_outbox.size(), 1u);
  EXPECT_EQ(s.of_account.telemetry_outbox[0].name, "tool_pairing_success");
  EXPECT_EQ(s.of_account.telemetry_outbox[0].params.value("method", ""), "device_code");
}

// Calls pairing_completed directly with the method "guest" and a stamp of the current state. The
// stamp is still current, so the call reports true.
TEST_F(PairingPoll, CompletionRefreshesTheNewAccountAndItsVrchatName) {
  {
    EngineLock s = f.engine().lock_state();
    s->vrchat.user_id = "usr_1";
    s->vrchat.display_name = "VR Ann";
    s->of_account.vrc_user_synced = "usr_1";  // sent to the previous account already
  }
  service.on("PUT", "/api/me/vrc", Reply::json("{}"));
  EXPECT_TRUE(pairing_completed(f.engine(), "new", "guest", account_stamp(f.copy_state())));

  std::vector<std::string> sent;
  // Every request after completion must carry the new token. That includes the vrc sync, which is
  // sent again for the new account even though vrc_user_synced already names usr_1.
  for (const auto& r : service.requests()) {
    sent.push_back(r.method + " " + r.path);
    EXPECT_EQ(r.header("Authorization"), "Bearer new") << r.path;
  }
  // The account refresh comes first and the vrc PUT second; the PUT body carries the stored user
  // id.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "GET /api/me");
  EXPECT_EQ(sent[1], "PUT /api/me/vrc");
  EXPECT_NE(service.requests()[1].body.find("usr_1"), std::string::npos);
  EngineState s = f.copy_state();
  ASSERT_TRUE(s.of_account.account);
  EXPECT_EQ(s.of_account.account->id, "u2");
  ASSERT_FALSE(s.of_account.telemetry_outbox.empty());
  EXPECT_EQ(s.of_account.telemetry_outbox.front().params.value("method", ""), "guest");

  // The moment refresh runs on its own afterwards and ends the "just connected" state.
  EXPECT_TRUE(s.of_account.just_connected);
  // Completion queues exactly one task on the manual runtime, and only running that task clears
  // just_connected.
  ASSERT_EQ(f.runtime.pending(), 1u);
  f.runtime.run_all();
  EXPECT_FALSE(f.copy_state().of_account.just_connected);
}

// A 200 reply that is not JSON ends the pairing with the parser's own message, which names the
// position of the failure.
TEST_F(PairingPoll, BodyThatIsNoReplyEndsWithTheReadersError) {
  service.on("POST", "/api/device/poll", Reply::text(200, "not json"));
  poll();
  const EngineState s = f.copy_state();
  ASSERT_TRUE(s.of_account.error);
  EXPECT_NE(s.of_account.error->find("line 1 column"), std::string::npos) << *s.of_account.error;
  EXPECT_FALSE(s.of_account.pairing);
}

// Nothing listens on closed_port_url, so the first request fails. The poll ends with an error
// instead of retrying, and the old token stays.
TEST_F(PairingPoll, UnreachableServerEndsAtOnce) {
  pairing_poll({"dev-code", new_api_client(test::closed_port_url(), std::nullopt), 0, wake},
               f.engine());
  const EngineState s = f.copy_state();
  EXPECT_TRUE(s.of_account.error);
  EXPECT_FALSE(s.of_account.pairing);
  EXPECT_EQ(s.settings.token, "old-token");
}

// An "expired" reply ends the poll after one request. That request carries exactly the device
// code, and no bearer header even though settings hold old-token.
TEST_F(PairingPoll, SendsOnlyTheDeviceCodeWithoutAuthorization) {
  service.on("POST", "/api/device/poll", Reply::json(R"({"status":"expired"})"));
  poll();
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"device_code":"dev-code"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));
}

// poll_wait clamps the service's interval to between 2 and 3600 seconds. For example, 0 and 1
// become 2 s, 5 stays 5 s, and the largest uint64 becomes one hour.
TEST_F(PairingPoll, WaitsTheClampedIntervalBeforeEveryRequest) {
  const struct {
    std::uint64_t interval;
    seconds wait;
  } cases[] = {{0, seconds(2)},
               {1, seconds(2)},
               {5, seconds(5)},
               {std::numeric_limits<std::uint64_t>::max(), seconds(3600)}};
  for (const auto& c : cases) EXPECT_EQ(poll_wait(c.interval), c.wait) << c.interval;

  // The first request only after the first wait; one wait per request.
  service.on("POST", "/api/device/poll",
             {Reply::json(R"({"status":"pending"})"), Reply::json(R"({"status":"pending"})"),
              Reply::json(R"({"status":"expired"})")});
  // At 4 s of fake time the first 5 s wait has not ended, so no request may have gone out yet.
  f.clock.at(seconds(4), [&] { EXPECT_EQ(poll_requests(), 0u); });
  poll(5);
  EXPECT_EQ(poll_requests(), 3u);
  // Three requests were preceded by three 5 s sleeps, and no sleep follows the final "expired"
  // reply.
  EXPECT_EQ(f.clock.sleeps(), (std::vector<std::chrono::milliseconds>(3, seconds(5))));
}

TEST_F(PairingPoll, CancelDuringTheWaitSendsNothing) {
  // Resetting the pairing during the first wait ends the poll silently: no request, no error and
  // no shell status.
  f.clock.at(seconds(1), [&] { f.engine().lock_state()->of_account.pairing.reset(); });
  poll();
  EXPECT_EQ(poll_requests(), 0u);
  EXPECT_FALSE(f.copy_state().of_account.error);
  EXPECT_TRUE(f.shell.statuses().empty());
}

// A 410 or a 500 for the old code would normally end the pairing with an error. Here the handler
// starts UC-2 while the request is out, so the poll must leave UC-2 in place and report nothing.
TEST_F(PairingPoll, StaleEndingLeavesANewerPairingAlone) {
  // The user starts a new pairing while this poll's request is under way; then the old code
  // expires, or its request fails.
  for (const Reply& ending : {Reply::json("{}", 410), Reply::text(500, "")}) {
    wake =
        f.engine().lock_state()->of_account.pairing.start({"UC-1", "https://example.test/device"});
    // The handler runs while the poll waits for its reply. It captures `ending` by reference,
    // which holds because the loop variable outlives the synchronous poll() call.
    service.on("POST", "/api/device/poll", [&](const test::RecordedRequest&) {
      EngineLock s = f.engine().lock_state();
      replace_account_state(*s);
      s->of_account.pairing.start({"UC-2", "https://example.test/device"});
      return ending;
    });
    poll();
    const EngineState s = f.copy_state();
    ASSERT_TRUE(s.of_account.pairing);
    EXPECT_EQ(s.of_account.pairing->user_code, "UC-2");
    EXPECT_FALSE(s.of_account.error);
  }
}

// A pairing replaced or dropped while its poll waits out the service's interval (up to an hour)
// ends that poll at once, without a request and without the time moving; a newer pairing that
// reuses the code is no exception.
TEST_F(PairingPoll, ReplacingOrDroppingThePairingWakesItsPollAtOnce) {
  const struct {
    const char* name;
    std::function<void()> end;
    std::optional<std::string> pairing_after;  // its user code
  } cases[] = {
      {"cancelled", [&] { f.engine().lock_state()->of_account.pairing.reset(); }, std::nullopt},
      {"a newer code",
       [&] {
         f.engine().lock_state()->of_account.pairing.start({"UC-2", "https://x"});
       },
       "UC-2"},
      {"the same code again",
       [&] {
         f.engine().lock_state()->of_account.pairing.start({"UC-1", "https://x"});
       },
       "UC-1"},
      {"paired another way",
       [&] {
         pairing_completed(f.engine(), "guest-token", "guest", account_stamp(f.copy_state()));
       },
       std::nullopt},
  };
  // With the clock manual, sleeps block until it is advanced. Only the wake token can end the 3600
  // s wait early, so elapsed time stays 0 when every case wakes.
  f.clock.set_manual(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wake =
        f.engine().lock_state()->of_account.pairing.start({"UC-1", "https://example.test/device"});
    // The poll runs on a second thread so this thread can end the pairing while the poll sleeps.
    auto polling = std::async(std::launch::async, [&] { poll(3600); });
    // Waiting until the poll sits in its sleep ensures that c.end() tests waking, not a check made
    // before sleeping.
    f.clock.wait_for_sleeper();
    c.end();
    const bool ended = polling.wait_for(seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    // Advancing an hour releases a poll that failed to wake, so get() returns and the failure is
    // reported instead of hanging.
    if (!ended) f.clock.advance(std::chrono::hours(1));  // so that the test can end
    polling.get();
    const EngineState s = f.copy_state();
    EXPECT_EQ(s.of_account.pairing ? std::optional(s.of_account.pairing->user_code) : std::nullopt,
              c.pairing_after);
    EXPECT_FALSE(s.of_account.error);
  }
  EXPECT_EQ(poll_requests(), 0u);
  EXPECT_EQ(f.clock.elapsed(), std::chrono::milliseconds(0));
}

// However many pairings are started, one poll task runs: it polls the newest pairing's code,
// also one handed to it while its request for an earlier code is under way, and ends when no
// pairing is left to poll; the next pairing starts it again.
TEST_F(PairingPoll, OneTaskPollsTheNewestPairing) {
  // Starts a pairing with the given user code and asks for a poll task on device code "dev-" plus
  // that code, at interval 5.
  const auto start = [&](const std::string& code) {
    const std::stop_token started =
        f.engine().lock_state()->of_account.pairing.start({code, "https://x"});
    start_pairing_poll(f.engine(), {"dev-" + code, asked_client(f.engine()).client, 5, started});
  };
  for (const char* code : {"A", "B", "C"}) start(code);
  // Three starts queue only one task on the manual runtime.
  EXPECT_EQ(f.runtime.pending(), 1u);
  // When the request for dev-C is answered, pairing D starts mid-request and the reply is
  // "pending", so the same task must move on to dev-D. Any other code gets 410, which ends the
  // task.
  service.on("POST", "/api/device/poll", [&](const test::RecordedRequest& r) {
    if (r.body.find("dev-C") != std::string::npos) {
      start("D");
      return Reply::json(R"({"status":"pending"})");
    }
    return Reply::json("{}", 410);
  });

  // A single task ran; A and B were superseded by C before it ran, so they were never polled.
  EXPECT_EQ(f.runtime.run_all(), 1);
  EXPECT_EQ(polled_codes(), (std::vector<std::string>{"dev-C", "dev-D"}));
  // The 410 for D, the newest pairing, ends it with the ordinary error and leaves no pairing.
  EXPECT_EQ(f.copy_state().of_account.error, msg(37));
  EXPECT_FALSE(f.copy_state().of_account.pairing);

  // Once the task has ended, a new start queues a fresh task.
  start("E");
  EXPECT_EQ(f.runtime.pending(), 1u);
  f.runtime.run_all();
  EXPECT_EQ(polled_codes().back(), "dev-E");
}

// A poll task the runtime could not start (no thread left) gives its place back: the next
// pairing starts one again.
TEST(PairingPollTask, ATaskThatCouldNotStartDoesNotStopLaterPolls) {
  // Discards the first task it is given and hands later ones to a ManualRuntime. `dropped` counts
  // every spawn call, and spawn_blocking takes the same path.
  struct DropsFirstTask final : Runtime {
    void spawn(std::string name, std::function<void()> task) override {
      if (dropped++ > 0) queued.spawn(std::move(name), std::move(task));
    }
    void spawn_blocking(std::string name, std::function<void()> task) override {
      spawn(std::move(name), std::move(task));
    }
    int dropped = 0;
    test::ManualRuntime queued;
  } runtime;
  test::FakeShell shell;
  test::FakeClock clock;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  auto engine = std::make_shared<Engine>(
      EnginePorts{shell, clock, runtime, tokens},
      test::EngineFixture::paths_in(test::make_temp_dir("dropped")), EngineState{});
  for (const char* code : {"A", "B"}) {
    const std::stop_token wake =
        engine->lock_state()->of_account.pairing.start({code, "https://x"});
    start_pairing_poll(*engine, {"dev", asked_client(*engine).client, 5, wake});
  }
  // Both pairings asked for a task: the first was discarded, yet the second was still spawned and
  // waits in the queue.
  EXPECT_EQ(runtime.dropped, 2);
  EXPECT_EQ(runtime.queued.pending(), 1u);
}

// A token the service computes while the user switches servers, cancels or restarts the
// pairing belongs to what was current when it was asked for: it is dropped without a trace
// (never stored, never sent to the server now configured, no "Connected"), and only a token
// whose server and pairing are still current pairs the PC. Each way of pairing runs as the
// page and the user bring it about; server A holds the token's reply while the change is made.
TEST(TokenCommit, ATokenPairsOnlyForTheServerAndPairingItWasAskedFor) {
  enum class Way { DeviceCode, WebLink, Guest };
  enum class Meanwhile { Nothing, ServerChanged, Cancelled, NewerPairing };
  const struct {
    const char* name;
    Way way;
    Meanwhile meanwhile;
    std::optional<std::string> token;          // stored afterwards
    std::optional<std::string> pairing_after;  // the user code the status shows
  } cases[] = {
      {"device code", Way::DeviceCode, Meanwhile::Nothing, "t-dev", std::nullopt},
      {"device code, server changed", Way::DeviceCode, Meanwhile::ServerChanged, std::nullopt,
       std::nullopt},
      {"device code, cancelled", Way::DeviceCode, Meanwhile::Cancelled, std::nullopt, std::nullopt},
      {"device code, a newer pairing", Way::DeviceCode, Meanwhile::NewerPairing, std::nullopt,
       "UC-2"},
      {"web link", Way::WebLink, Meanwhile::Nothing, "t-web", std::nullopt},
      {"web link, server changed", Way::WebLink, Meanwhile::ServerChanged, std::nullopt,
       std::nullopt},
      {"guest", Way::Guest, Meanwhile::Nothing, std::string(test::kStandInGuestToken),
       std::nullopt},
      {"guest, server changed", Way::Guest, Meanwhile::ServerChanged, std::nullopt, std::nullopt},
  };
  ScopedUiLanguage en{UiLanguage::En};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds fresh services a and b, a fixture and a command runner, so no state carries
    // between cases.
    test::StandInService a;
    test::StandInService b;
    test::EngineFixture f;
    test::CommandRunner commands{f};
    f.engine().lock_state()->settings.server_url = a.url();
    // Any confirmation the commands ask for is answered yes.
    f.shell.confirm_answer = true;
    test::serve_account_routes(a);
    test::serve_account_routes(b);
    a.on("GET", "/api/device/link/Lk-1", Reply::json(R"({"display_name":"Ann","is_guest":false})"));
    a.on("GET", "/api/me", Reply::json(R"({"user":{"id":"u2","display_name":"Ann"}})"));

    // Runs inside a's handler, after the token was asked for and before the reply reaches the
    // engine. NewerPairing calls replace_account_state and then starts UC-2 under the state lock.
    const auto meanwhile = [&] {
      switch (c.meanwhile) {
        case Meanwhile::Nothing:
          break;
        case Meanwhile::ServerChanged:
          EXPECT_TRUE(commands.call("set_server_url", {{"url", b.url()}}).ok);
          break;
        case Meanwhile::Cancelled:
          EXPECT_TRUE(commands.call("cancel_pairing").ok);
          break;
        case Meanwhile::NewerPairing: {
          EngineLock s = f.engine().lock_state();
          replace_account_state(*s);
          s->of_account.pairing.start({"UC-2", a.url() + "/device/verify"});
          break;
        }
      }
    };
    // Wraps a reply in a handler that first makes the change and then answers. `meanwhile` is
    // captured by reference; it lives in the loop body, which outlives every request.
    const auto held = [&](Reply reply) {
      return [&meanwhile, reply](const test::RecordedRequest&) {
        meanwhile();
        return reply;
      };
    };
    a.on("POST", "/api/device/poll", held(Reply::json(R"({"status":"approved","token":"t-dev"})")));
    a.on("POST", "/api/device/link/redeem", held(Reply::json(R"({"token":"t-web"})")));
    a.on("POST", "/api/guest/device",
         held(Reply::json(R"({"token":")" + std::string(test::kStandInGuestToken) + R"("})")));

    // Each way starts through its command. The web-link redemption runs only when the manual
    // runtime's queue is drained.
    switch (c.way) {
      case Way::DeviceCode:
        EXPECT_TRUE(commands.call("start_pairing").ok);
        break;
      case Way::WebLink: {
        EXPECT_TRUE(commands.follow_web_link(a.url(), "Lk-1"));
        f.runtime.run_all();
        break;
      }
      case Way::Guest:
        EXPECT_TRUE(commands.call("start_guest").ok);
        break;
    }

    const EngineState s = f.copy_state();
    // Server b must never receive the token or any request. The /api/me refresh and the
    // "Connected" message appear only when the token was committed, and no case leaves an error,
    // so a stale token is dropped silently.
    EXPECT_EQ(s.settings.token, c.token);
    EXPECT_EQ(f.tokens.load(b.url()), std::nullopt);
    EXPECT_EQ(b.requests().size(), 0u);
    EXPECT_EQ(a.request_count("/api/me"), c.token ? 1u : 0u);  // the account refresh
    EXPECT_EQ(s.of_account.message == msg(34), c.token.has_value());
    EXPECT_EQ(s.of_account.error, std::nullopt);
    // The pairing state is read through get_status, the same way the page sees it.
    const auto shown = commands.json("get_status")["pairing"];
    EXPECT_EQ(shown.is_null() ? std::nullopt : std::optional(shown["user_code"].get<std::string>()),
              c.pairing_after);
  }
}

TEST(PollReply, ReadsObjectAndArrayForms) {
  // Extra fields are ignored; the array form is [status, token]; a duplicated "status" key or a
  // missing status is rejected.
  EXPECT_EQ(read_poll_reply(R"({"status":"pending","extra":[1]})"), (PollReply{"pending", {}}));
  EXPECT_EQ(read_poll_reply(R"(["approved","t"])"), (PollReply{"approved", "t"}));
  EXPECT_FALSE(read_poll_reply(R"({"status":"approved","status":"pending"})"));
  EXPECT_FALSE(read_poll_reply(R"({"token":"t"})"));
}

}  // namespace
}  // namespace velquist
