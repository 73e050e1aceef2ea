// A change of account or server through the page's commands: the next account or server sees
// nothing of the one before, pairings end with the account they were begun for, and the
// guest's queued clips are never lost without a word.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/engine/account/pairing.h"
#include "app/engine/account/web_link.h"
#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/moment_refresh.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/settings.h"
#include "app/engine/state/settings_file.h"
#include "base/file_text.h"
#include "base/messages.h"
#include "core/service/api_client.h"
#include "core/service/trial_queue.h"
#include "core/url/url.h"
#include "tests/support/command_runner.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::msg;
using test::Reply;

constexpr const char* kToday = "2026-01-01";  // the fake clock's service day
constexpr std::uint64_t kWall = 1'767'225'600'000;
constexpr const char* kSignedUp =
    R"({"user":{"id":"u-1","display_name":"Ann","is_guest":false},"analytics_id":"an-1",)"
    R"("analytics_consent":true})";
constexpr const char* kGuest =
    R"({"user":{"id":"u-g","display_name":"Guest","is_guest":true},"analytics_id":"an-g",)"
    R"("analytics_consent":true,"trial":{"limit":3,"used":3,"remaining":0}})";

// A service day with hourly slot 09 open and slot 08 already posted, the service's clock five
// minutes ahead of the PC's.
json moment_with_open_slot() {
  return {{"day", kToday},
          {"active",
           {{"slot", "09"},
            {"kind", "hourly"},
            {"state", "active"},
            {"started_at", kWall},
            {"window_ends_at", kWall + 600'000},
            {"deadline", kWall + 900'000},
            {"posted", false}}},
          {"now", {{"slot", "now"}, {"kind", "now"}, {"state", "waiting"}, {"posted", false}}},
          {"posted_slots", {"08"}},
          {"server_now", kWall + 300'000}};
}

// A stand-in service that answers an account as a working one would.
void serve(test::StandInService& service, const char* me = kSignedUp) {
  test::serve_account_routes(service);
  service.on("GET", "/api/me", Reply::json(me));
  service.on("GET", "/api/moment", Reply::json(moment_with_open_slot().dump()));
  service.on("PUT", "/api/me/vrc", Reply::json("{}"));
  service.on("GET", "/api/device/link/c-1", Reply::json(R"({"display_name":"Ann"})"));
  service.on("POST", "/api/device/link/redeem", Reply::json(R"({"token":"t-web"})"));
  service.on("POST", "/api/clips", Reply::json("{}", 201));
}

EngineState signed_in_at(const test::StandInService& service, const char* token = "tok-a") {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = service.url();
  state.settings.token = token;
  state.vrchat_running = true;
  state.vrchat = VrchatPresence{"usr_1", "Vee", "wrld_1", "Home", false};
  return state;
}

// What a fresh start on the files `f` wrote would hold, as the set-up builds it: settings.json
// and the keyring, trial_queue.json, and VRChat as its watcher sees it on the first pass.
EngineState fresh_start_on(test::EngineFixture& f) {
  const EngineState now = f.copy_state();
  EngineState fresh;
  fresh.settings = load_settings(f.paths().settings_path, f.tokens);
  fresh.trial_clips = load_trial_queue(f.paths().trial_queue_path, f.paths().trial_dir).clips;
  fresh.vrchat = now.vrchat;
  fresh.vrchat_running = now.vrchat_running;
  return fresh;
}

void sign_in(test::EngineFixture& f, const std::string& token) {
  const AccountStamp asked = account_stamp(*f.engine().lock_state());
  ASSERT_TRUE(pairing_completed(f.engine(), token, "device_code", asked));
  f.runtime.run_all();
}

class AccountChangeTest : public ::testing::Test {
 protected:
  AccountChangeTest() {
    serve(a);
    serve(b);
  }

  // Account A as a day with it leaves the tool: the account and its moment learnt from the
  // service, slot 09 armed and announced, a web link and a device-code pairing under way, a
  // posted clip kept for replay, a notice, an error holding the service's words and a Ready
  // clip's preview (the last four set as their own paths leave them).
  void live_a_day_at_a() {
    refresh_me(f.engine());
    refresh_moment(f.engine());
    ASSERT_TRUE(commands.call("begin_web_link").ok);
    const fs::path last = f.paths().clips_dir / "last";
    fs::create_directories(last);
    std::ofstream(last / "last.mp4") << "A's clip";
    EngineLock state = f.engine().lock_state();
    state->of_account.pairing.start(PairingInfo{"UC-A", a.url() + "/device/verify"});
    state->of_account.last_clip = LastClip{1, false, false, false};
    state->of_account.message = msg(25);
    state->of_account.error = "Server error (500 Internal Server Error): A's reply body";
    state->preview = ClipPreview{"data:image/jpeg;base64,QQ=="};
  }

  json status() { return commands.json("get_status"); }

  ScopedUiLanguage language{UiLanguage::En};
  test::StandInService a;
  test::StandInService b;
  test::EngineFixture f{signed_in_at(a)};
  test::CommandRunner commands{f};
};

TEST_F(AccountChangeTest, AfterAServerChangeThePageSeesWhatAFreshStartAtThatServerShows) {
  live_a_day_at_a();
  ASSERT_NE(status()["moment"], nullptr);
  ASSERT_NE(status()["clock"]["offset_ms"], 0);

  EXPECT_EQ(commands.json("set_server_url", {{"url", b.url()}}), nullptr);

  test::EngineFixture fresh{fresh_start_on(f)};
  test::CommandRunner fresh_commands{fresh};
  EXPECT_EQ(status(), fresh_commands.json("get_status"));
  EXPECT_EQ(commands.json("take_telemetry"), fresh_commands.json("take_telemetry"));
}

TEST_F(AccountChangeTest, AfterASignOutThePageSeesAFreshSignedOutStartTold) {
  live_a_day_at_a();

  EXPECT_EQ(commands.json("sign_out"), nullptr);

  // The same server: what was learnt of it (its clock) stays true, as a fresh start learns it
  // again with its first moment.
  EngineState signed_out = fresh_start_on(f);
  signed_out.of_server = f.copy_state().of_server;
  signed_out.of_account.message = msg(36);
  test::EngineFixture fresh{std::move(signed_out)};
  test::CommandRunner fresh_commands{fresh};
  EXPECT_EQ(status(), fresh_commands.json("get_status"));
  EXPECT_EQ(commands.json("take_telemetry"), fresh_commands.json("take_telemetry"));
}

TEST_F(AccountChangeTest, AWebLinkBegunForOneAccountNeverSignsInAnother) {
  using Change = std::function<test::StandInService&(test::EngineFixture&, test::CommandRunner&)>;
  const struct {
    const char* name;
    Change change;  // answers the service the returning link names
  } cases[] = {
      {"another server",
       [&](test::EngineFixture&, test::CommandRunner& run) -> test::StandInService& {
         EXPECT_EQ(run.json("set_server_url", {{"url", b.url()}}), nullptr);
         return b;
       }},
      {"another account signed in",
       [&](test::EngineFixture& g, test::CommandRunner&) -> test::StandInService& {
         sign_in(g, "tok-other");
         return a;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineState signed_out = signed_in_at(a);
    signed_out.settings.token.reset();
    test::EngineFixture g{std::move(signed_out)};
    test::CommandRunner run{g};
    g.shell.confirm_answer = true;
    ASSERT_TRUE(run.call("begin_web_link").ok);
    const std::string opened = g.shell.opened().back();
    const std::string phrase = opened.substr(opened.find("n=") + 2);
    test::StandInService& linked = c.change(g, run);
    const std::size_t requests = linked.requests().size();
    const std::optional<std::string> token = g.copy_state().settings.token;

    const auto link =
        Url::parse("velquist://pair?server=" + linked.url() + "&code=c-1&n=" + phrase);
    ASSERT_TRUE(link);
    handle_deep_link(g.engine(), *link);
    g.runtime.run_all();

    EXPECT_EQ(linked.requests().size(), requests);
    EXPECT_EQ(g.copy_state().settings.token, token);
    EXPECT_EQ(run.json("get_status")["message"], msg(38));
  }
}

TEST_F(AccountChangeTest, ASlotAnnouncedForOneAccountIsArmedAndAnnouncedForTheNext) {
  const struct {
    const char* name;
    json leave;  // a command call: {name, arguments}
  } cases[] = {
      {"signed out", {"sign_out", json::object()}},
      {"another server", {"set_server_url", {{"url", b.url()}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineFixture g{signed_in_at(a)};
    test::CommandRunner run{g};
    refresh_moment(g.engine());
    ASSERT_EQ(run.json("get_status")["capture"]["state"], "armed");
    EXPECT_EQ(run.json(c.leave[0], c.leave[1]), nullptr);
    ASSERT_EQ(run.json("get_status")["capture"]["state"], "idle");
    const std::size_t toasts = g.shell.toasts().size();

    sign_in(g, "tok-b");

    const json capture = run.json("get_status")["capture"];
    ASSERT_EQ(capture["state"], "armed");
    EXPECT_EQ(capture["target"]["slot"], "09");
    EXPECT_EQ(g.shell.toasts().size(), toasts + 1);
  }
}

TEST_F(AccountChangeTest, AServerChangeKeepsTheGuestsQueuedClipsForTheirServerAndSaysSo) {
  serve(a, kGuest);
  {
    EngineLock state = f.engine().lock_state();
    state->settings.token = std::string(test::kStandInGuestToken);
  }
  refresh_me(f.engine());
  const fs::path dir = f.paths().trial_dir;
  fs::create_directories(dir);
  const fs::path video = dir / "2026-01-01-h09-clip-1767225600001.mp4";
  const fs::path poster = dir / "2026-01-01-h09-clip-1767225600001.png";
  std::ofstream(video) << "h09";
  test::write_bytes(poster, test::make_png({.rows = {9, 9, 9}}));
  // As a file written before clips named their server leaves it: the configured one's.
  f.engine().lock_state()->trial_clips = {QueuedClip{kToday, "09", SlotKind::Hourly, kWall, video,
                                                     poster, std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt}};
  const std::size_t toasts = f.shell.toasts().size();

  EXPECT_EQ(commands.json("set_server_url", {{"url", b.url()}}), nullptr);

  const std::string told = format_message(MessageId{81}, {"1", a.url()});
  ASSERT_EQ(f.shell.toasts().size(), toasts + 1);
  EXPECT_EQ(f.shell.toasts().back(), std::make_pair(msg(80), told));
  EXPECT_EQ(status()["message"], told);
  EXPECT_EQ(status()["guest"]["queued"], 0);
  EXPECT_TRUE(fs::exists(video) && fs::exists(poster));
  const auto file = read_file_text(f.paths().trial_queue_path);
  ASSERT_TRUE(file);
  EXPECT_EQ(json::parse(*file)["clips"][0]["server"], a.url()) << *file;

  // Signed up at the new server, nothing of the old one's slots goes there.
  sign_in(f, "tok-b");
  EXPECT_EQ(b.request_count("/api/clips"), 0u);
  EXPECT_EQ(f.copy_state().trial_clips.size(), 1u);

  // Back at the old one, an account that is signed up there gets them.
  EXPECT_EQ(commands.json("set_server_url", {{"url", a.url()}}), nullptr);
  EXPECT_EQ(status()["guest"]["queued"], 1);
  serve(a, kSignedUp);
  sign_in(f, "tok-a2");
  EXPECT_EQ(a.request_count("/api/clips", "POST"), 1u);
  EXPECT_TRUE(f.copy_state().trial_clips.empty());
  EXPECT_FALSE(fs::exists(video));
}

}  // namespace
}  // namespace velquist
