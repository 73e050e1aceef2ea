#include "app/shell/commands/command_dispatch.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/state/settings.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/command_args.h"
#include "app/shell/commands/page_bridge.h"
#include "app/shell/shell_app.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

// Collects the answers of calls, from any thread.
struct Answers {
  std::mutex mutex;
  std::vector<std::string> envelopes;

  Responder responder() {
    return Responder([this](CommandAnswer answer) {
      std::lock_guard lock(mutex);
      envelopes.push_back(answer_envelope(answer));
    });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return envelopes;
  }
};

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
  DispatchTest() { app.manage_engine(fixture.shared()); }

  CommandCall call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return CommandCall{std::move(name), std::move(args), answers.responder()};
  }

  test::EngineFixture fixture{closed_server()};
  ShellApp app{generate_app_context(), fixture.runtime, nullptr};
  Answers answers;
};

TEST_F(DispatchTest, KnowsExactlyTheTwentyFourNames) {
  EXPECT_EQ(command_table().size(), 24u);
  for (const auto& entry : command_table()) {
    EXPECT_NE(std::find(kCommandNames.begin(), kCommandNames.end(), entry.name),
              kCommandNames.end());
  }
  for (const char* unknown :
       {"Get_status", "get_status ", "getstatus", "get_statuses", "", "event:listen"}) {
    CommandCall c = call(unknown);
    EXPECT_FALSE(dispatch_command(app, c)) << unknown;
    // Left to the caller, unanswered.
    EXPECT_TRUE(answers.taken().empty());
    c.responder.reject("released");
    answers.envelopes.clear();
  }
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
    if (c.bytes) one.args = BytesPayload{};
    ASSERT_TRUE(dispatch_command(app, one));
    fixture.runtime.run_all();
    auto got = answers.taken();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), error_envelope(c.text));
  }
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
  for (auto id : answer_threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(DispatchTest, AThrowingHandlerIsAnsweredOnceWithItsText) {
  const CommandEntry entries[] = {
      {"get_status", CommandMode::Sync, [](ShellApp&, const CallArgs&) -> Result<CommandOutput> {
         throw std::runtime_error("boom");
       }}};
  CommandCall c = call("get_status");
  ASSERT_TRUE(dispatch_from(entries, app, c));
  EXPECT_EQ(answers.taken(), std::vector<std::string>{error_envelope("boom")});
}

TEST_F(DispatchTest, ErrorChainsAreJoinedOutermostFirst) {
  const CommandEntry entries[] = {
      {"sign_out", CommandMode::Sync, [](ShellApp&, const CallArgs&) -> Result<CommandOutput> {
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
    r.succeed(json_null());
    r.reject("again");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  {
    Responder dropped([&](CommandAnswer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].error, kUnansweredText);
}

TEST(AnswerEnvelope, SplicesValuesAndEncodesBytesAndErrors) {
  EXPECT_EQ(answer_envelope({true, JsonText{R"({"b":1,"a":2})"}, {}}),
            R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(answer_envelope({true, RawBytes{std::string("\x00\xff", 2)}, {}}),
            R"({"ok":true,"b64":"AP8="})");
  EXPECT_EQ(answer_envelope({false, JsonText{}, "サーバー \"x\""}),
            R"({"ok":false,"error":"サーバー \"x\""})");
  auto bad = json_output(nlohmann::json(std::string("\xff")));
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace velquist
