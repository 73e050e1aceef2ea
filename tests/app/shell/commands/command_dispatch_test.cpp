/*
 * Drives the command dispatcher. dispatch_command and dispatch_from look a name up in a command
 * table, check the arguments, and answer through a Responder: Sync entries answer at once, while
 * Async entries are queued on the runtime through a command pool that caps each command and limits
 * the number of workers. Answers are collected as the JSON envelope strings the page would
 * receive. The engine fixture's server URL points at a closed port, so a real command that reaches
 * the network fails rather than contacting a service.
 */
#include "app/shell/commands/command_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/context/page_scripts.h"
#include "app/engine/state/settings.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/command_args.h"
#include "app/shell/commands/command_pool.h"
#include "app/shell/commands/page_bridge.h"
#include "app/shell/shell_app.h"
#include "platform/webview/web_window.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;

// Collects the answers of calls, from any thread.
struct Answers {
  // The mutex guards envelopes, because async answers arrive on worker threads.
  std::mutex mutex;
  std::vector<std::string> envelopes;

  // Each answer is turned into its envelope text under the lock, so tests compare exactly what the
  // page would get.
  Responder responder() {
    return Responder([this](CommandAnswer answer) {
      std::lock_guard lock(mutex);
      envelopes.push_back(answer_envelope(answer));
    });
  }
  // taken() returns a copy under the lock, so callers can read it while workers keep appending.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return envelopes;
  }
};

// The error text is escaped with a JSON dump, so quotes inside it compare equal to what
// answer_envelope writes.
std::string error_envelope(const std::string& text) {
  return "{\"ok\":false,\"error\":" + nlohmann::json(text).dump() + "}";
}

EngineState closed_server() {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = test::closed_port_url();
  return state;
}

class DispatchTest : public ::testing::Test {
 protected:
  // The app is handed the fixture's engine, so the real commands act on the fixture's state.
  DispatchTest() { app.manage_engine(fixture.shared()); }

  CommandCall call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return CommandCall{std::move(name), std::move(args), answers.responder()};
  }

  // The fixture is declared before the app because the app is built on fixture.runtime.
  test::EngineFixture fixture{closed_server()};
  ShellApp app{generate_app_context(), fixture.runtime, nullptr};
  Answers answers;
};

// The table must hold 24 entries, each named in kCommandNames. Near-misses of real names — a
// different case, a trailing space, a missing underscore, a plural, the empty name, and an
// event-like name — must all be unknown.
TEST_F(DispatchTest, KnowsExactlyTheTwentyFourNames) {
  EXPECT_EQ(command_table().size(), 24u);
  for (const auto& entry : command_table()) {
    EXPECT_NE(std::find(kCommandNames.begin(), kCommandNames.end(), entry.name),
              kCommandNames.end());
  }
  for (const char* unknown :
       {"Get_status", "get_status ", "getstatus", "get_statuses", "", "event:listen"}) {
    CommandCall c = call(unknown);
    // For an unknown name, dispatch returns false and the responder stays with the caller,
    // unanswered.
    EXPECT_FALSE(dispatch_command(app, c)) << unknown;
    // Left to the caller, unanswered.
    EXPECT_TRUE(answers.taken().empty());
    // The call is rejected here so that it is not rejected as unanswered when c goes out of scope.
    // The resulting envelope is cleared, so the next name starts from empty.
    c.responder.reject("released");
    answers.envelopes.clear();
  }
  // Unknown names never queue a task.
  EXPECT_EQ(fixture.runtime.pending(), 0u);
}

TEST_F(DispatchTest, ArgumentErrorsAnswerBeforeAnyHandler) {
  nlohmann::json twenty = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  const struct {
    const char* command;
    nlohmann::json args;
    bool bytes;
    std::string text;
  } cases[] = {
      {"set_server_url", nlohmann::json::object(), false,
       "invalid args `url` for command `set_server_url`: command set_server_url missing required "
       "key url"},
      {"set_server_url",
       {{"url", 5}},
       false,
       "invalid args `url` for command `set_server_url`: invalid type: integer `5`, expected a "
       "string"},
      {"set_server_url",
       {{"url", nullptr}},
       false,
       "invalid args `url` for command `set_server_url`: invalid type: null, expected a string"},
      {"set_autostart",
       {{"enabled", "yes"}},
       false,
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"save_settings",
       {{"settings", "x"}},
       false,
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected "
       "struct Settings"},
      {"get_last_clip",
       {{"part", {1}}},
       false,
       "invalid args `part` for command `get_last_clip`: invalid type: sequence, expected a "
       "string"},
      {"track_event",
       {{"name", {{"a", 1}}}},
       false,
       "invalid args `name` for command `track_event`: invalid type: map, expected a string"},
      {"open_register", nlohmann::json(), true,
       "invalid args `place` for command `open_register`: command open_register expected a value "
       "for key place but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CommandCall one = call(c.command, c.args);
    // This case swaps the JSON arguments for a bytes payload, which a command expecting a keyed
    // value refuses.
    if (c.bytes) one.args = BytesPayload{};
    ASSERT_TRUE(dispatch_command(app, one));
    // Argument errors are still answered through the runtime, so the queue is drained before the
    // answers are read.
    fixture.runtime.run_all();
    auto got = answers.taken();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), error_envelope(c.text));
  }
  // No handler ran, so no events were sent.
  EXPECT_TRUE(fixture.shell.events().empty());
}

TEST(DescribeJsonValue, NamesEachKind) {
  EXPECT_EQ(describe_json_value(5), "integer `5`");
  EXPECT_EQ(describe_json_value(-5), "integer `-5`");
  EXPECT_EQ(describe_json_value(1.5), "floating point `1.5`");
  EXPECT_EQ(describe_json_value(true), "boolean `true`");
  EXPECT_EQ(describe_json_value("a\"b"), "string \"a\\\"b\"");
  EXPECT_EQ(describe_json_value(nullptr), "null");
  EXPECT_EQ(describe_json_value(nlohmann::json::array()), "sequence");
  EXPECT_EQ(describe_json_value(nlohmann::json::object()), "map");
}

TEST_F(DispatchTest, AsyncCommandsAnswerFromTheirTaskOnce) {
  // The runtime queues the task: dispatch returns before anything is answered.
  CommandCall retry = call("retry_remote");
  ASSERT_TRUE(dispatch_command(app, retry));
  EXPECT_TRUE(answers.taken().empty());
  EXPECT_EQ(fixture.runtime.pending(), 1u);
  fixture.runtime.run_all();
  EXPECT_EQ(answers.taken().size(), 1u);
}

TEST_F(DispatchTest, ConcurrentAsyncCallsAreEachAnsweredOnceOnTheirThreads) {
  // A real ThreadRuntime is used here. The started latch waits until both handlers are inside at
  // once, release holds them there, and answered waits for both responders.
  ThreadRuntime threads;
  ShellApp threaded{generate_app_context(), threads, nullptr};
  std::latch started(2), release(1);
  std::atomic<int> ran{0};
  const CommandEntry entries[] = {{"start_pairing", CommandMode::Async,
                                   [&](ShellApp&, const CallArgs&) -> Result<CommandOutput> {
                                     started.count_down();
                                     release.wait();
                                     ++ran;
                                     return CommandOutput{json_null()};
                                   }}};
  std::latch answered(2);
  std::mutex mutex;
  std::vector<std::thread::id> answer_threads;
  auto responder = [&] {
    return Responder([&](CommandAnswer) {
      std::lock_guard lock(mutex);
      answer_threads.push_back(std::this_thread::get_id());
      answered.count_down();
    });
  };
  CommandCall a{"start_pairing", nlohmann::json::object(), responder()};
  CommandCall b{"start_pairing", nlohmann::json::object(), responder()};
  ASSERT_TRUE(dispatch_from(entries, threaded, a));
  ASSERT_TRUE(dispatch_from(entries, threaded, b));
  started.wait();  // both handlers run at once, neither answered yet
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answer_threads.empty());
  }
  release.count_down();
  answered.wait();
  EXPECT_EQ(ran.load(), 2);
  // Both answers come from worker threads, never from the thread that dispatched them.
  for (auto id : answer_threads) EXPECT_NE(id, std::this_thread::get_id());
}

// Counts the process's threads as the entries under /proc/self/task, where Linux lists one entry
// per thread.
std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// A page firing thousands of asynchronous calls at once: a few workers run them, each command
// has at most two calls running or waiting, and every other call is refused before dispatch
// returns. Once the burst has ended, calls run again.
TEST_F(DispatchTest, ABurstOfAsyncCallsRunsOnAFewWorkersAndRefusesTheRestAtOnce) {
  ThreadRuntime threads;
  ShellApp threaded{generate_app_context(), threads, nullptr};
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, ran = 0;
  bool released = false;
  // The shared handler records the peak number of handlers running at once, wakes the waiting
  // test, then blocks until the test releases it.
  auto handler = [&](ShellApp&, const CallArgs&) -> Result<CommandOutput> {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    --running;
    ++ran;
    return CommandOutput{json_null()};
  };
  std::vector<CommandEntry> entries;
  const std::vector<std::string> names = {"start_pairing", "open_web",    "open_register",
                                          "sign_out",      "start_guest", "post_staged",
                                          "retry_remote",  "set_analytics_consent"};
  for (const auto& name : names) entries.push_back({name, CommandMode::Async, handler});
  const std::size_t threads_before = thread_count();

  for (int i = 0; i < 5000; ++i) {
    // Calls cycle round-robin over the eight names, 625 calls per name.
    CommandCall c{names[i % names.size()], nlohmann::json::object(), answers.responder()};
    ASSERT_TRUE(dispatch_from(entries, threaded, c));
  }
  // Only names.size() times kPerCommand calls fit. Every other call is refused before dispatch
  // returns, so the count of refusals is known as soon as the loop ends.
  const std::size_t accepted = names.size() * CommandPool::kPerCommand;
  auto refused = answers.taken();
  ASSERT_EQ(refused.size(), 5000 - accepted);
  // The cycle reaches start_pairing first once its places are full, so the first refusal names it.
  EXPECT_EQ(refused.front(), error_envelope(command_busy_text("start_pairing")));
  {
    std::unique_lock lock(mutex);
    // The test waits up to 20 s for four handlers to be blocked at once. The peak is later
    // required to equal kWorkers.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return running == 4; }));
  }
  // The burst may add at most kWorkers threads, not one thread per call.
  EXPECT_LE(thread_count(), threads_before + CommandPool::kWorkers);
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // The test polls for up to 400 × 50 ms, or 20 s, for all 5000 answers.
  for (int i = 0; i < 400 && answers.taken().size() < 5000; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers.taken().size(), 5000u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, static_cast<int>(accepted));
    EXPECT_EQ(most, static_cast<int>(CommandPool::kWorkers));
  }
  // The places are free again by the time the page has its answers.
  Answers later;
  // A fresh start_pairing after the burst must be accepted and answered with null, showing that
  // its places were released.
  CommandCall again{"start_pairing", nlohmann::json::object(), later.responder()};
  ASSERT_TRUE(dispatch_from(entries, threaded, again));
  for (int i = 0; i < 400 && later.taken().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(later.taken(), std::vector<std::string>{R"({"ok":true,"value":null})"});
}

// The same burst of the real command against the service: two device codes are asked for and
// the browser opens twice, as for a double click.
TEST_F(DispatchTest, ABurstOfPairingStartsOpensTheBrowserAsADoubleClickWould) {
  test::StandInService service;
  fixture.engine().lock_state()->settings.server_url = service.url();
  service.on("POST", "/api/device/start",
             test::Reply::json(R"({"device_code":"d","user_code":"U","verification_url":")" +
                               service.url() + R"(/verify","interval":2})"));
  // The poll endpoint answers 410, so each started pairing's polling does not keep running.
  service.on("POST", "/api/device/poll", test::Reply::text(410, "gone"));
  for (int i = 0; i < 5000; ++i) {
    CommandCall c = call("start_pairing");
    ASSERT_TRUE(dispatch_command(app, c));
  }
  // The runtime's queue never holds more than kWorkers tasks, however many calls arrive.
  EXPECT_LE(fixture.runtime.pending(), CommandPool::kWorkers);
  fixture.runtime.run_all();
  const auto got = answers.taken();
  ASSERT_EQ(got.size(), 5000u);
  // Exactly two calls succeed, matching two device-code requests and two browser opens.
  EXPECT_EQ(std::count(got.begin(), got.end(), R"({"ok":true,"value":null})"), 2);
  EXPECT_EQ(fixture.shell.opened(), std::vector<std::string>(2, service.url() + "/verify"));
  EXPECT_EQ(service.request_count("/api/device/start"), 2u);
}

// The bridge's text as the handler receives it: a message over the limit is refused unread,
// even when the bridge did not stop it; one of exactly the limit is read.
TEST_F(DispatchTest, PageMessagesOverTheLimitAreRefusedUnread) {
  // The Reply captures whatever text is sent into the caller's string.
  struct Reply final : PageReply {
    explicit Reply(std::string& out) : out(out) {}
    void send(std::string text) override { out = std::move(text); }
    std::string& out;
  };
  const std::string page = "vqapp://localhost/offline.html";
  // Builds a page message of exactly `size` bytes by padding app_version's pad argument with 'x'.
  // The size must exceed the combined length of the front and back text.
  const auto message_of_size = [&](std::size_t size) {
    const std::string front =
        R"({"url":")" + page + R"(","req":"{\"cmd\":\"app_version\",\"args\":{\"pad\":\")";
    const std::string back = R"(\"}}"})";
    return front + std::string(size - front.size() - back.size(), 'x') + back;
  };
  std::string answer;
  // A message of exactly the limit is read, and app_version answers with a string value.
  handle_page_message(app, "main", page, message_of_size(kPageMessageLimit),
                      std::make_unique<Reply>(answer));
  EXPECT_TRUE(answer.starts_with(R"({"ok":true,"value":")")) << answer.substr(0, 200);
  // One byte over the limit is refused with the too-large text, without being read.
  handle_page_message(app, "main", page, message_of_size(kPageMessageLimit + 1),
                      std::make_unique<Reply>(answer));
  EXPECT_EQ(answer, error_envelope(std::string(kMessageTooLargeText)));
}

TEST_F(DispatchTest, AThrowingHandlerIsAnsweredOnceWithItsText) {
  const CommandEntry entries[] = {
      {"get_status", CommandMode::Sync, [](ShellApp&, const CallArgs&) -> Result<CommandOutput> {
         // The exception's what() text becomes the single error answer.
         throw std::runtime_error("boom");
       }}};
  CommandCall c = call("get_status");
  ASSERT_TRUE(dispatch_from(entries, app, c));
  EXPECT_EQ(answers.taken(), std::vector<std::string>{error_envelope("boom")});
}

TEST_F(DispatchTest, ErrorChainsAreJoinedOutermostFirst) {
  const CommandEntry entries[] = {
      {"sign_out", CommandMode::Sync, [](ShellApp&, const CallArgs&) -> Result<CommandOutput> {
         // The contexts are joined with ": " from the outermost inward, so C wrapped by B, then by
         // A, reads "A: B: C".
         return fail(Error::message("C").context("B").context("A"));
       }}};
  CommandCall c = call("sign_out");
  ASSERT_TRUE(dispatch_from(entries, app, c));
  EXPECT_EQ(answers.taken(), std::vector<std::string>{error_envelope("A: B: C")});
}

TEST(ResponderTest, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<CommandAnswer> got;
  {
    Responder r([&](CommandAnswer a) { got.push_back(std::move(a)); });
    // Only the first answer counts, so the later reject is dropped.
    r.succeed(json_null());
    r.reject("again");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  {
    // A responder destroyed without answering rejects with kUnansweredText.
    Responder dropped([&](CommandAnswer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].error, kUnansweredText);
}

TEST(AnswerEnvelope, SplicesValuesAndEncodesBytesAndErrors) {
  // JsonText is spliced in verbatim, so its key order b, a survives. RawBytes is base64-encoded
  // under "b64".
  EXPECT_EQ(answer_envelope({true, JsonText{R"({"b":1,"a":2})"}, {}}),
            R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(answer_envelope({true, RawBytes{std::string("\x00\xff", 2)}, {}}),
            R"({"ok":true,"b64":"AP8="})");
  EXPECT_EQ(answer_envelope({false, JsonText{}, "サーバー \"x\""}),
            R"({"ok":false,"error":"サーバー \"x\""})");
  // A string that is not valid UTF-8, such as a lone 0xff byte, cannot become JSON output, so
  // json_output fails.
  auto bad = json_output(nlohmann::json(std::string("\xff")));
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace velquist
