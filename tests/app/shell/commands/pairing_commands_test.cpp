// Device-code pairing and signing out, as the page's commands run them against the stand-in
// service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/state/engine_ops.h"
#include "app/shell/commands/command_dispatch.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/commands/command_pool.h"
#include "base/file_text.h"
#include "base/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/own_process_figures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/test_texts.h"
#include "tests/support/threaded_app.h"

namespace velquist {
namespace {

using std::chrono::seconds;
using test::answer_text;
using test::msg;
using test::Reply;

std::string device_start(const std::string& user_code, const std::string& url,
                         const std::string& interval = "5") {
  return R"({"device_code":"dev-)" + user_code + R"(","user_code":")" + user_code +
         R"(","verification_url":")" + url + R"(","interval":)" + interval + "}";
}

// The device codes the polls sent, in order.
std::vector<std::string> polled_codes(const test::StandInService& service) {
  std::vector<std::string> out;
  for (const auto& r : service.requests()) {
    if (r.path == "/api/device/poll") out.push_back(nlohmann::json::parse(r.body)["device_code"]);
  }
  return out;
}

// A PC paired to an earlier account, with an old error on show.
class PairingCommands : public ::testing::Test {
 protected:
  PairingCommands() {
    EngineLock s = f.engine().lock_state();
    s->settings.server_url = service.url();
    s->settings.token = "old-token";
    s->of_account.error = "earlier";
  }

  ScopedUiLanguage en{UiLanguage::En};
  test::StandInService service;
  test::EngineFixture f;
};

TEST_F(PairingCommands, StartShowsTheCodeOpensThePageAndPollsUntilApproved) {
  const std::string verify = service.url() + "/verify?c=1";
  service.on("POST", "/api/device/start", Reply::json(device_start("UC-1", verify, "0")));
  service.on("POST", "/api/device/poll",
             {Reply::json(R"({"status":"pending"})"),
              Reply::json(R"({"status":"approved","token":"new"})")});
  service.on("GET", "/api/me", Reply::text(503, "later"));
  // The event is recorded before the page first hears of the pairing.
  std::vector<std::string> pending_at_first_status;
  f.shell.on_emit = [&] {
    if (!pending_at_first_status.empty()) return;
    pending_at_first_status.emplace_back("seen");
    for (const auto& e : f.copy_state().of_account.telemetry_pending)
      pending_at_first_status.push_back(e.name);
  };

  EXPECT_EQ(answer_text(start_pairing_command(f.shared())), "null");

  const auto start = service.requests().at(0);
  EXPECT_EQ(start.path, "/api/device/start");
  EXPECT_EQ(start.header_count("Authorization"), 0u);
  EXPECT_EQ(start.body, "");
  EXPECT_EQ(pending_at_first_status, (std::vector<std::string>{"seen", "tool_pairing_start"}));
  EXPECT_EQ(f.copy_state().of_account.telemetry_pending.at(0).params["method"], "device_code");
  const auto status = nlohmann::json::parse(f.shell.statuses().at(0));
  EXPECT_EQ(status["pairing"],
            (nlohmann::json{{"user_code", "UC-1"}, {"verification_url", verify}}));
  EXPECT_TRUE(status["error"].is_null());
  const auto saved = nlohmann::json::parse(read_file_text(f.paths().settings_path).value());
  EXPECT_EQ(saved["onboarded"], true);
  EXPECT_EQ(f.shell.opened(), std::vector<std::string>{verify});

  // The poll runs as a task of its own, at least 2 s apart, without the stored token.
  EXPECT_EQ(f.runtime.pending(), 1u);
  f.runtime.run_all();
  EXPECT_EQ(polled_codes(service), (std::vector<std::string>{"dev-UC-1", "dev-UC-1"}));
  EXPECT_EQ(f.clock.sleeps().at(0), seconds(2));
  for (const auto& r : service.requests()) {
    if (r.path == "/api/device/poll") {
      EXPECT_EQ(r.header_count("Authorization"), 0u);
    }
  }
  const EngineState s = f.copy_state();
  EXPECT_EQ(s.settings.token, "new");
  EXPECT_FALSE(s.of_account.pairing);
}

TEST_F(PairingCommands, FailuresChangeNothingAndNeverSignOut) {
  const struct {
    const char* name;
    Reply reply;
    std::string error;
  } cases[] = {
      {"unauthorized", Reply::text(401, ""), msg(65)},
      {"server error", Reply::text(500, "oops"), msg(68, {"500 Internal Server Error", "oops"})},
      {"no device code",
       Reply::json(R"({"user_code":"u","verification_url":"https://x","interval":5})"),
       "missing field `device_code` at line 1 column 61"},
      {"fractional interval", Reply::json(device_start("u", "https://x", "5.0")),
       "invalid type: floating point `5.0`, expected u64 at line 1 column 84"},
      {"three values", Reply::json(R"(["d","u","https://x"])"),
       "invalid length 3, expected struct DeviceStart with 4 elements at line 1 column 21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("POST", "/api/device/start", c.reply);
    EXPECT_EQ(answer_text(start_pairing_command(f.shared())), "error: " + c.error);
    const EngineState s = f.copy_state();
    EXPECT_EQ(s.settings.token, "old-token");
    EXPECT_FALSE(s.of_account.pairing);
    EXPECT_FALSE(s.settings.onboarded);
    EXPECT_EQ(s.of_account.error, "earlier");
    EXPECT_TRUE(s.of_account.telemetry_pending.empty());
  }
  EXPECT_TRUE(f.shell.events().empty());
  EXPECT_TRUE(f.shell.opened().empty());
  EXPECT_EQ(f.runtime.pending(), 0u);
  EXPECT_FALSE(std::filesystem::exists(f.paths().settings_path));
}

TEST_F(PairingCommands, OnlyWebAddressesOfTheServiceAreOpened) {
  for (const char* url : {"file:///etc/passwd", "smb://host/share", "mailto:a@b.example",
                          "javascript:alert(1)", "not a url"}) {
    SCOPED_TRACE(url);
    service.on("POST", "/api/device/start", Reply::json(device_start("UC-2", url)));
    EXPECT_EQ(answer_text(start_pairing_command(f.shared())), "null");
    EXPECT_EQ(f.copy_state().of_account.pairing->verification_url, url);
  }
  EXPECT_TRUE(f.shell.opened().empty());
  // Every pairing is polled (by the one poll task, which takes the newest).
  EXPECT_EQ(f.runtime.pending(), 1u);
}

TEST_F(PairingCommands, ANewerStartEndsTheEarlierPollWithoutARequest) {
  service.on("POST", "/api/device/start",
             {Reply::json(device_start("UC-1", "https://x/1")),
              Reply::json(device_start("UC-2", "https://x/2"))});
  service.on("POST", "/api/device/poll", Reply::text(410, ""));
  ASSERT_EQ(answer_text(start_pairing_command(f.shared())), "null");
  ASSERT_EQ(answer_text(start_pairing_command(f.shared())), "null");
  EXPECT_EQ(f.copy_state().of_account.pairing->user_code, "UC-2");

  f.runtime.run_all();
  EXPECT_EQ(polled_codes(service), std::vector<std::string>{"dev-UC-2"});
  EXPECT_EQ(f.copy_state().of_account.error, msg(37));
}

TEST_F(PairingCommands, AHugeIntervalDoesNotTurnIntoABusyLoop) {
  service.on("POST", "/api/device/start",
             Reply::json(device_start("UC-1", "https://x", "18446744073709551615")));
  service.on("POST", "/api/device/poll", Reply::text(410, ""));
  ASSERT_EQ(answer_text(start_pairing_command(f.shared())), "null");
  f.runtime.run_all();
  EXPECT_GE(f.clock.sleeps().at(0), std::chrono::milliseconds(seconds(2)));
  EXPECT_LE(f.clock.sleeps().at(0), std::chrono::milliseconds(std::chrono::hours(24)));
}

TEST_F(PairingCommands, SignOutTellsTheServiceThenForgetsLocally) {
  const struct {
    const char* name;
    bool paired;
    std::optional<Reply> reply;  // none: the server cannot be reached
  } cases[] = {
      {"accepted", true, Reply::text(204, "")},         {"refused", true, Reply::text(401, "")},
      {"server error", true, Reply::text(500, "oops")}, {"unreachable", true, std::nullopt},
      {"not paired", false, Reply::text(204, "")},
  };
  ScopedUiLanguage ko{UiLanguage::Ko};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StandInService server;
    test::EngineFixture engine;
    bool token_kept_while_asking = false;
    if (c.reply) {
      server.on("POST", "/api/device/logout", [&](const test::RecordedRequest&) {
        token_kept_while_asking = engine.copy_state().settings.token.has_value();
        return *c.reply;
      });
    }
    {
      EngineLock s = engine.engine().lock_state();
      s->settings.server_url = c.reply ? server.url() : test::closed_port_url();
      if (c.paired) s->settings.token = "t";
      s->of_account.analytics_id = "a1";
      s->of_account.error = "earlier";
    }

    EXPECT_EQ(answer_text(sign_out_command(engine.shared())), "null");

    const auto requests = server.requests();
    if (c.paired && c.reply) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, "POST");
      EXPECT_EQ(requests[0].path, "/api/device/logout");
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
      EXPECT_TRUE(token_kept_while_asking);
    } else {
      EXPECT_TRUE(requests.empty());
    }
    const EngineState s = engine.copy_state();
    EXPECT_FALSE(s.settings.token);
    EXPECT_FALSE(s.of_account.analytics_id);
    EXPECT_EQ(s.of_account.message, msg(36));
    EXPECT_EQ(s.of_account.message, "연결을 해제했어요");
    EXPECT_FALSE(s.of_account.error);
    EXPECT_EQ(engine.shell.statuses().size(), 1u);
  }
}

TEST_F(PairingCommands, SignOutKeepsAReadyClipsFilesButNotItsPreviewOrARunningPairing) {
  const auto video = f.paths().clips_dir / "clip-1.mp4";
  const auto poster = f.paths().clips_dir / "clip-1.jpg";
  std::filesystem::create_directories(f.paths().clips_dir);
  std::ofstream(video) << "v";
  std::ofstream(poster) << "p";
  {
    EngineLock s = f.engine().lock_state();
    s->capture.value = CaptureState::Ready{CapturedClip{{}, video, poster, {}, {}}};
    s->preview = ClipPreview{"data:image/jpeg;base64,AA=="};
    s->of_account.pairing.start(PairingInfo{"UC-1", "https://x"});
  }
  service.on("POST", "/api/device/logout", Reply::text(204, ""));

  EXPECT_EQ(answer_text(sign_out_command(f.shared())), "null");

  const EngineState s = f.copy_state();
  EXPECT_TRUE(std::holds_alternative<CaptureState::Idle>(s.capture.value));
  EXPECT_TRUE(std::filesystem::exists(video));
  EXPECT_TRUE(std::filesystem::exists(poster));
  // The signed-out PC shows what a start signed out shows: no preview, no pairing.
  EXPECT_FALSE(s.preview);
  EXPECT_FALSE(s.of_account.pairing);
}

// Checks `done` every 10 ms until it holds or `ceiling` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::seconds ceiling = seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + ceiling;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The page's calls through the dispatcher of an app on real threads, answered in any order.
class PageCalls {
 public:
  explicit PageCalls(ShellApp& app) : app_(app) {}

  // Dispatches the call without waiting for its answer; false when it was not dispatched.
  bool send(const char* name) {
    CommandCall c{name, nlohmann::json::object(), Responder([this](CommandAnswer a) {
                    std::lock_guard lock(mutex_);
                    answers_.push_back(std::move(a));
                    answered_.notify_all();
                  })};
    return dispatch_command(app_, c);
  }
  // Waits until `count` calls have been answered; the text of the last answer.
  std::string wait_for_answers(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, seconds(30), [&] { return answers_.size() >= count; })) {
      return "unanswered";
    }
    return answers_.back().ok ? std::string("null") : answers_.back().error;
  }
  std::string call(const char* name) {
    std::size_t before = 0;
    {
      std::lock_guard lock(mutex_);
      before = answers_.size();
    }
    if (!send(name)) return "not dispatched";
    return wait_for_answers(before + 1);
  }

 private:
  ShellApp& app_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<CommandAnswer> answers_;
};

// A page calling start_pairing over and over against a service that answers every call with a
// new code and an interval of an hour, on real threads with the real clock: the program keeps
// one poll thread besides the command pool, and cancelling the pairing ends that one at once.
TEST(PairingThreads, APageStartingPairingsInALoopHoldsOnePollThread) {
  constexpr int kCalls = 100;
  test::StandInService service;
  std::atomic<int> codes{0};
  service.on("POST", "/api/device/start", [&](const test::RecordedRequest&) {
    return Reply::json(
        device_start("UC-" + std::to_string(++codes), service.url() + "/verify", "3600"));
  });
  test::ThreadedApp threaded(service.url());
  const std::size_t baseline = test::thread_count();
  PageCalls page(threaded.app);

  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(page.call("start_pairing"), "null") << i;

  EXPECT_TRUE(eventually([&] {
    return test::thread_count() <= baseline + CommandPool::kWorkers + 1;
  })) << test::thread_count()
      << " threads, " << baseline << " before the calls";
  EXPECT_EQ(threaded.engine->lock_state()->of_account.pairing->user_code,
            "UC-" + std::to_string(kCalls));
  EXPECT_EQ(service.request_count("/api/device/poll"), 0u);

  ASSERT_EQ(page.call("cancel_pairing"), "null");
  EXPECT_TRUE(eventually([&] { return test::thread_count() <= baseline; }))
      << test::thread_count() << " threads, " << baseline << " before the calls";
}

// Two start_pairing calls (a double click), the second sent while the first one's page opens,
// whose hand-overs to the poll task would come in the bad order: the newer pairing's first, the
// older one's last, while the task is still busy with the request of an even earlier pairing.
// The code on screen is the one polled.
TEST(PairingThreads, AnOlderPairingsHandOverNeverReplacesTheNewest) {
  std::mutex mutex;
  std::condition_variable changed;
  bool a_on_screen = false;
  bool b_answered = false;
  bool first_poll_released = false;
  const auto wait_for = [&](const bool& flag) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, seconds(30), [&] { return flag; }));
  };
  const auto raise = [&](bool& flag) {
    std::lock_guard lock(mutex);
    flag = true;
    changed.notify_all();
  };

  // The starts are answered with UC-0, then UC-A, then UC-B, the last only once UC-A is on
  // screen; UC-0's poll is held until both calls have handed their jobs over.
  test::StandInService service;
  std::atomic<int> starts{0};
  service.on("POST", "/api/device/start", [&](const test::RecordedRequest&) {
    const int n = starts++;
    if (n == 2) wait_for(a_on_screen);
    const std::string code = std::string("UC-") + "0AB"[std::min(n, 2)];
    return Reply::json(device_start(code, service.url() + "/verify/" + code, "2"));
  });
  service.on("POST", "/api/device/poll", [&](const test::RecordedRequest& r) {
    if (r.body.find("dev-UC-0") == std::string::npos) {
      return Reply::json(R"({"status":"approved","token":"t-new"})");
    }
    wait_for(first_poll_released);
    return Reply::json(R"({"status":"pending"})");
  });
  test::ThreadedApp threaded(service.url());
  threaded.shell.on_open = [&](const std::string& url) {
    if (!url.ends_with("/UC-A")) return;
    raise(a_on_screen);
    wait_for(b_answered);
  };
  PageCalls page(threaded.app);

  ASSERT_EQ(page.call("start_pairing"), "null");
  ASSERT_TRUE(service.wait_for_requests(2, seconds(30)));  // UC-0's poll is under way
  ASSERT_TRUE(page.send("start_pairing"));
  wait_for(a_on_screen);
  ASSERT_TRUE(page.send("start_pairing"));
  EXPECT_EQ(page.wait_for_answers(2), "null");  // UC-B's call; UC-A's is held on screen
  raise(b_answered);
  EXPECT_EQ(page.wait_for_answers(3), "null");
  EXPECT_EQ(threaded.engine->lock_state()->of_account.pairing->user_code, "UC-B");
  raise(first_poll_released);

  EXPECT_TRUE(eventually([&] { return !threaded.engine->lock_state()->pairing_poll_running; }));
  EXPECT_EQ(polled_codes(service), (std::vector<std::string>{"dev-UC-0", "dev-UC-B"}));
  EXPECT_EQ(threaded.engine->lock_state()->settings.token, "t-new");
}

}  // namespace
}  // namespace velquist
