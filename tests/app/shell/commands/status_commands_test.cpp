// The page's status, settings, server-address, pairing, late NOW! and last-clip commands,
// through the real dispatcher against an engine over fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/context/product_config.h"
#include "app/engine/state/settings.h"
#include "app/engine/state/status.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/commands/page_bridge.h"
#include "base/file_text.h"
#include "base/messages.h"
#include "core/service/api_client.h"
#include "platform/webview/web_window.h"
#include "tests/support/command_runner.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error_json;
using test::msg;

// kServer is the stored server address in the form the server-address cases expect to keep:
// lower-case, with no trailing slash and no port. A typed address that reduces to it counts as the
// same server.
constexpr const char* kServer = "https://velquist.example";

// A paired PC whose tool-owned settings and page-owned toggles all differ from the defaults.
EngineState paired_state() {
  // The state is rebuilt on every call, so tests can compare against paired_state().settings after
  // the engine has changed its own copy.
  EngineState state;
  Settings& s = state.settings;
  s = default_settings();
  s.server_url = kServer;
  s.token = "device-token";
  s.auto_post = false;
  s.auto_record = true;
  s.osc_port = 9100;
  s.log_dir = "/logs";
  s.onboarded = true;
  s.first_notified = true;
  s.osc_hint_day = "20000";
  s.osc_hint_dismissed = true;
  s.first_capture_offered = true;
  s.lang = "ja";
  s.region_offset_min = 540;
  // An account and a live pairing are both present, so the server-address cases can check that
  // each is dropped and cancel_pairing has something to cancel.
  state.of_account.account = MeUser{"u1", "Mika", std::nullopt, false};
  state.of_account.pairing.start(PairingInfo{"ABCD", "https://velquist.example/device"});
  return state;
}

// Each test gets a fresh engine seeded from paired_state(). Commands go through CommandRunner and
// the real dispatcher, with the UI language held at English for the whole test.
class StatusCommandsTest : public ::testing::Test {
 protected:
  // The settings are copied from the engine under its lock on each call, so every check reads the
  // current stored values, not an earlier snapshot.
  Settings settings() { return fixture.copy_state().settings; }

  // Members are built in declaration order: the language is set before the engine exists, and the
  // runner is built after the fixture it holds by reference.
  ScopedUiLanguage language{UiLanguage::En};
  test::EngineFixture fixture{paired_state()};
  test::CommandRunner commands{fixture};
};

TEST_F(StatusCommandsTest, GetStatusAnswersTheTextOfTheStatusEvent) {
  // get_status ignores the extra "unused" argument instead of refusing it.
  const CommandAnswer answer = commands.call("get_status", {{"unused", 1}});
  ASSERT_TRUE(answer.ok);
  commands.call("cancel_pairing");
  // The status after the cancel differs only in its pairing.
  json expected = json::parse(std::get<JsonText>(answer.body).text);
  expected["pairing"] = nullptr;
  // get_status itself pushes no status event, so the single event here is the one from the cancel.
  ASSERT_EQ(fixture.shell.statuses().size(), 1u);
  EXPECT_EQ(json::parse(fixture.shell.statuses()[0]), expected);
  // get_status answers the exact text of the latest status event, not just equal JSON.
  EXPECT_EQ(std::get<JsonText>(commands.call("get_status").body).text, fixture.shell.statuses()[0]);
  EXPECT_EQ(commands.json("app_version"), "0.1.2");
}

TEST_F(StatusCommandsTest, SaveSettingsAppliesThePageOwnedNineAndKeepsTheRest) {
  // The object form sends a token, which is not page-owned and is ignored. Page-owned fields left
  // out of the object are not kept: auto_post, auto_record and osc_port change from the paired
  // values. Tool-owned fields such as lang and onboarded are untouched.
  EXPECT_EQ(commands.json("save_settings", {{"settings", {{"hourly", false}, {"token", "abc"}}}}),
            nullptr);

  Settings expected = paired_state().settings;
  expected.auto_post = true;
  expected.auto_record = false;
  expected.hourly = false;
  expected.osc_port = 9000;
  EXPECT_EQ(settings(), expected);
  // A successful save pushes exactly one status event.
  EXPECT_EQ(fixture.shell.statuses().size(), 1u);
  auto file = read_file_text(fixture.paths().settings_path);
  ASSERT_TRUE(file);
  // The token stays in memory but is never written to the settings file.
  EXPECT_FALSE(json::parse(*file).contains("token"));
  EXPECT_EQ(json::parse(*file)["hourly"], false);

  // The array form; a port of 0 means the default.
  json values =
      json::array({kServer, nullptr, true, true, false, true, true, true, false, false, 0});
  EXPECT_EQ(commands.json("save_settings", {{"settings", values}}), nullptr);
  EXPECT_EQ(settings().osc_port, 9000);
  EXPECT_FALSE(settings().xsoverlay);
  EXPECT_TRUE(settings().auto_record);
  EXPECT_FALSE(settings().selfie_look_at_me);
  // Neither form can change the token.
  EXPECT_EQ(settings().token, "device-token");
}

// A single bad key refuses the whole call, even with a good key beside it. For example,
// hourly=false next to a bad log_dir is not applied. 65536 is one past the u16 maximum of 65535,
// 2147483648 is one past the i32 maximum, and an array of 20 values is too long.
TEST_F(StatusCommandsTest, SaveSettingsRefusesAnyIllTypedKeyAndChangesNothing) {
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  const struct {
    json settings;
    std::string reason;
  } cases[] = {
      {{{"osc_port", 65536}}, "invalid value: integer `65536`, expected u16"},
      {{{"osc_port", -1}}, "invalid value: integer `-1`, expected u16"},
      {{{"hourly", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"region_offset_min", 2147483648LL}}, "invalid value: integer `2147483648`, expected i32"},
      {{{"log_dir", 5}, {"hourly", false}}, "invalid type: integer `5`, expected a string"},
      {json::array({kServer, nullptr, true,  true,  true,    true,  true,  true,    true,    true,
                    9000,    nullptr, false, false, nullptr, false, false, nullptr, nullptr, 1}),
       "invalid length 20, expected fewer elements in array"},
      {"x", "invalid type: string \"x\", expected struct Settings"},
  };
  // Every case must fail on validation before anything is stored.
  for (const auto& c : cases) {
    EXPECT_EQ(commands.json("save_settings", {{"settings", c.settings}}),
              error_json(prefix + c.reason))
        << c.settings.dump();
  }
  // Because all cases were refused, no settings file exists and no status was pushed.
  EXPECT_EQ(settings(), paired_state().settings);
  EXPECT_FALSE(fs::exists(fixture.paths().settings_path));
  EXPECT_TRUE(fixture.shell.statuses().empty());
}

// Another server is another account: what a sign-out forgets goes too (the last clip's files,
// analytics, consent, trial), and so does the guest queue of the old server's slots.
TEST_F(StatusCommandsTest, SetServerUrlKeepsTheAccountOnlyForTheSameServer) {
  // The typed address is trimmed, its scheme and host lower-cased, trailing slashes dropped, port
  // 443 dropped, and query and fragment cut. A path, another scheme or another port names a
  // different server. Trailing slashes on the stored address still match, but an upper-case stored
  // host does not.
  const struct {
    std::string stored;
    std::string typed;
    std::string kept_as;
    bool same;
  } cases[] = {
      {kServer, "  https://velquist.example/  ", kServer, true},
      {kServer, "HTTPS://Velquist.EXAMPLE///", kServer, true},
      {kServer, "https://velquist.example:443", kServer, true},
      {"https://velquist.example///", "https://velquist.example", kServer, true},
      // A query or fragment would end up inside every API address: it is not kept.
      {kServer, "https://velquist.example/?x=1#top", kServer, true},
      {kServer, "https://velquist.example/api", "https://velquist.example/api", false},
      {kServer, "http://velquist.example", "http://velquist.example", false},
      {kServer, "https://other.example:8443/", "https://other.example:8443", false},
      // A stored address that is not in serialised form names another server.
      {"https://VELQUIST.example", kServer, kServer, false},
  };
  for (const auto& c : cases) {
    // Each case restores the settings, account and pairing, because an earlier "different server"
    // case cleared them.
    fixture.engine().lock_state()->settings = paired_state().settings;
    fixture.engine().lock_state()->settings.server_url = c.stored;
    fixture.engine().lock_state()->of_account.account = paired_state().of_account.account;
    fixture.engine().lock_state()->of_account.pairing = paired_state().of_account.pairing;
    const fs::path last = fixture.paths().clips_dir / "last";
    const fs::path queued_video = fixture.paths().trial_dir / "q.mp4";
    // Placeholder last-clip files and a queued guest video, so each case can check which files the
    // change removes.
    for (const fs::path& file : {last / "last.mp4", last / "last-selfie.mp4", queued_video}) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "the old account's";
    }
    {
      EngineLock state = fixture.engine().lock_state();
      state->of_account.analytics_id = "an-1";
      state->of_account.consent = true;
      state->of_account.trial = Trial{3, 1, 2};
      state->of_account.last_clip = LastClip{1, true, false, false};
      // One guest clip is queued, pointing at the queued video for both of its file paths.
      state->trial_clips = {QueuedClip{"2026-01-01", "h13", SlotKind::Hourly, 1, queued_video,
                                       queued_video, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt}};
    }
    // The shell's recorded events are cleared, so statuses().back() comes from this case's call.
    fixture.shell.clear();

    EXPECT_EQ(commands.json("set_server_url", {{"url", c.typed}}), nullptr) << c.typed;
    const EngineState state = fixture.copy_state();
    EXPECT_EQ(state.settings.server_url, c.kept_as) << c.typed;
    // A same-server change keeps the token, account, pairing, analytics id, consent, trial and
    // last clip. A different server clears every one of them.
    EXPECT_EQ(state.settings.token.has_value(), c.same) << c.typed;
    EXPECT_EQ(state.of_account.account.has_value(), c.same) << c.typed;
    // A device-code pairing for the old server must not deliver its token to the new one.
    EXPECT_EQ(static_cast<bool>(state.of_account.pairing), c.same) << c.typed;
    EXPECT_EQ(state.of_account.analytics_id.has_value(), c.same) << c.typed;
    EXPECT_EQ(state.of_account.consent.has_value(), c.same) << c.typed;
    EXPECT_EQ(state.of_account.trial.has_value(), c.same) << c.typed;
    EXPECT_EQ(state.of_account.last_clip.has_value(), c.same) << c.typed;
    // get_last_clip for the selfie part succeeds only while the last clip's state and files
    // survive.
    EXPECT_EQ(commands.call("get_last_clip", {{"part", "selfie"}}).ok, c.same) << c.typed;
    EXPECT_EQ(fs::exists(last), c.same) << c.typed;
    // The guest's queued clip stays on the PC, kept for the server it was recorded for.
    EXPECT_EQ(state.trial_clips.size(), 1u) << c.typed;
    EXPECT_TRUE(fs::exists(queued_video)) << c.typed;
    if (!c.same) {
      // When the server changes, the queue file stamps each guest clip with api_base_url of the
      // old stored address, so the clip stays tied to that server.
      auto queue_file = read_file_text(fixture.paths().trial_queue_path);
      ASSERT_TRUE(queue_file);
      EXPECT_EQ(json::parse(*queue_file)["clips"][0]["server"], api_base_url(c.stored))
          << *queue_file;
    }
    ASSERT_FALSE(fixture.shell.statuses().empty());
    // The pushed status reports paired only when the token survived.
    EXPECT_EQ(json::parse(fixture.shell.statuses().back())["paired"], c.same);
    auto file = read_file_text(fixture.paths().settings_path);
    ASSERT_TRUE(file);
    // The settings file holds the reduced address, not the typed text.
    EXPECT_EQ(json::parse(*file)["server_url"], c.kept_as);
  }
}

TEST_F(StatusCommandsTest, SetServerUrlGrantsTheOriginItStoresAndNothingOnARefusal) {
  // The remote page sits under the origin's /desktop/ path, with a version query.
  const CallerPage page{false, "https://other.example:8443/desktop/?v=0.1.2", "main"};
  ASSERT_FALSE(commands.app().rights().allows("get_status", page));

  // Two kinds of bad address are shown, each with its own refusal text: a non-http scheme or no
  // scheme, versus an empty or host-less address.
  for (const auto& [typed, message] : {std::pair{"ftp://other.example:8443", 73},
                                       {"other.example:8443", 73},
                                       {"", 72},
                                       {"https://", 72}}) {
    EXPECT_EQ(commands.json("set_server_url", {{"url", typed}}),
              error_json(msg(message)))
        << typed;
  }
  // A refused address grants no origin, stores nothing and pushes no status.
  EXPECT_FALSE(commands.app().granted_origins().origin());
  EXPECT_EQ(settings(), paired_state().settings);
  EXPECT_TRUE(fixture.shell.statuses().empty());

  // Storing an address with a path grants its origin. The allowed page is at the origin's own
  // /desktop/, while the same page under the stored path /x is refused.
  EXPECT_EQ(commands.json("set_server_url", {{"url", "https://other.example:8443/x"}}), nullptr);
  EXPECT_TRUE(commands.app().rights().allows("get_status", page));
  EXPECT_FALSE(commands.app().rights().allows(
      "get_status", {false, "https://other.example:8443/x/desktop/", "main"}));
}

// The remote page's rights follow the stored server: once our page changed the address, the
// old server's page is refused at the bridge and the new one's is let through.
TEST_F(StatusCommandsTest, ChangingTheServerEndsTheOldOriginsRights) {
  // The app's local page, which may change the server. The other two are the desktop pages of the
  // old and new servers.
  const std::string ours = "vqapp://localhost/offline.html";
  const std::string old_page = std::string(kServer) + "/desktop/?v=0.1.2";
  const std::string new_page = "https://other.example/desktop/?v=0.1.2";
  // The page's call as the bridge hands it over, from the document the window shows.
  auto call = [&](const std::string& page, const std::string& command, json args) {
    // The reply captures whatever text the bridge sends.
    struct Reply final : PageReply {
      explicit Reply(std::string& out) : out(out) {}
      void send(std::string text) override { out = std::move(text); }
      std::string& out;
    };
    std::string answer;
    const std::string request = json{{"cmd", command}, {"args", std::move(args)}}.dump();
    // The answer is parsed right after the call, so these commands must send their reply before
    // handle_page_message returns.
    handle_page_message(commands.app(), kMainWindow, page,
                        json{{"url", page}, {"req", request}}.dump(),
                        std::make_unique<Reply>(answer));
    return json::parse(answer);
  };
  // The exact body the bridge sends when a page's origin lacks the right.
  const json refused = {{"ok", false}, {"error", "Command get_status not allowed by ACL"}};

  // Storing the already-stored server keeps its own page allowed and the other server's refused.
  EXPECT_EQ(call(ours, "set_server_url", {{"url", kServer}})["ok"], true);
  EXPECT_EQ(call(old_page, "get_status", json::object())["ok"], true);
  EXPECT_EQ(call(new_page, "get_status", json::object()), refused);

  EXPECT_EQ(call(ours, "set_server_url", {{"url", "https://other.example/"}})["ok"], true);
  EXPECT_EQ(call(old_page, "get_status", json::object()), refused);
  EXPECT_EQ(call(new_page, "get_status", json::object())["ok"], true);
}

// A check reads the configured server while a Save stores another: whatever the order, once
// both have granted, the rights are the stored server's. The Save is made to come right after
// the check's read; the check's probe looks at the rights once the Save is done.
TEST_F(StatusCommandsTest, ASaveDuringACheckLeavesTheRightsWithTheSavedServer) {
  // The check probes `first`, and the Save stores `saved`, a port where nothing listens.
  test::StandInService first;
  const std::string saved = test::closed_port_url();
  const CallerPage saved_page{false, saved + "/desktop/?v=0.1.2", "main"};
  fixture.engine().lock_state()->settings.server_url = first.url();
  ShellApp& app = commands.app();

  std::mutex mutex;
  std::condition_variable changed;
  bool save_done = false;
  std::thread save;
  std::atomic<bool> hooked{false};
  // The hook runs when the check reads the granted origins. exchange() lets only the first read
  // start the Save thread.
  app.granted_origins().set_read_hook([&] {
    if (hooked.exchange(true)) return;
    save = std::thread([&] {
      EXPECT_TRUE(set_server_url_command(app, fixture.shared(), saved));
      std::lock_guard lock(mutex);
      save_done = true;
      changed.notify_all();
    });
    // Where the read and the grant are one step, the Save waits for the grant: no wait here
    // may hold the check.
    std::unique_lock lock(mutex);
    // The wait is capped at 200 ms, so a Save that blocks on the check's grant cannot deadlock it;
    // the check then carries on.
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return save_done; });
  });
  std::atomic<bool> probed_with_saved_rights{false};
  // The probe blocks until the Save has finished, then records whether the saved page is allowed.
  // It answers 503, so the check fails.
  first.on("GET", "/desktop/", [&](const test::RecordedRequest&) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return save_done; });
    probed_with_saved_rights = app.rights().allows("get_status", saved_page);
    return test::Reply::text(503, "busy");
  });

  // The check returns false because the probe answered 503.
  EXPECT_FALSE(retry_remote_command(app, fixture.shared()));
  save.join();
  EXPECT_TRUE(probed_with_saved_rights);
  EXPECT_EQ(settings().server_url, saved);
  EXPECT_TRUE(app.rights().allows("get_status", saved_page));
  // The check probes exactly once, with no retry inside the call.
  EXPECT_EQ(first.request_count("/desktop/"), 1u);
}

TEST_F(StatusCommandsTest, DismissOscHintStoresItRecordsItAndTellsThePage) {
  fixture.engine().lock_state()->settings.osc_hint_dismissed = false;
  EXPECT_EQ(commands.json("dismiss_osc_hint"), nullptr);
  EXPECT_TRUE(settings().osc_hint_dismissed);
  auto file = read_file_text(fixture.paths().settings_path);
  ASSERT_TRUE(file);
  EXPECT_EQ(json::parse(*file)["osc_hint_dismissed"], true);
  // The account is not known yet ("/api/me" has not answered): the event waits.
  const EngineState state = fixture.copy_state();
  // The event waits in the pending queue with app_version as its only parameter.
  ASSERT_EQ(state.of_account.telemetry_pending.size(), 1u);
  EXPECT_EQ(state.of_account.telemetry_pending[0].name, "osc_hint_dismiss");
  EXPECT_EQ(state.of_account.telemetry_pending[0].params, (json{{"app_version", "0.1.2"}}));
  // One status event tells the page the hint is dismissed.
  EXPECT_EQ(fixture.shell.statuses().size(), 1u);
}

TEST_F(StatusCommandsTest, CancelPairingAndDismissLastClipAnswerNullAndTellThePageEvenIdle) {
  const fs::path last = fixture.paths().clips_dir / "last";
  fs::create_directories(last);
  std::ofstream(last / "last.mp4") << "clip";
  fixture.engine().lock_state()->of_account.last_clip = LastClip{3, false, false, false};

  // The second round runs with nothing to cancel or dismiss. It must still answer null and push a
  // status, giving 2 commands × 2 rounds = 4 events.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(commands.json("cancel_pairing"), nullptr);
    EXPECT_EQ(commands.json("dismiss_last_clip"), nullptr);
  }
  const EngineState state = fixture.copy_state();
  EXPECT_FALSE(state.of_account.pairing);
  EXPECT_FALSE(state.of_account.last_clip);
  EXPECT_FALSE(fs::exists(last));
  EXPECT_EQ(fixture.shell.statuses().size(), 4u);
}

// A day whose only slot set is Now. The late target below reuses two of its numbers (3000, then
// 2000), so arming copies them from the slot.
Moment moment_with_now(SlotState state, bool posted) {
  Moment moment;
  moment.day = "2026-12-14";
  moment.now = SlotStatus{"now", SlotKind::Now, state, 1000, 2000, 3000, posted};
  return moment;
}

// The checks run in this order: no moment, then a Now slot still waiting, then a Now slot already
// posted, whether Active or Closed. Each gives its own refusal.
TEST_F(StatusCommandsTest, ArmLateNowChecksTheMomentInOrderThenArmsTheNowSlot) {
  const struct {
    std::optional<Moment> moment;
    int refusal;
  } refused[] = {
      {std::nullopt, 54},
      {moment_with_now(SlotState::Waiting, true), 55},
      {moment_with_now(SlotState::Active, true), 56},
      {moment_with_now(SlotState::Closed, true), 56},
  };
  for (const auto& c : refused) {
    fixture.engine().lock_state()->of_account.moment = c.moment;
    EXPECT_EQ(commands.json("arm_late_now"),
              error_json(msg(c.refusal)));
  }
  // Refusals leave capture at its default and push no status.
  EXPECT_EQ(fixture.copy_state().capture, CaptureState{});
  EXPECT_TRUE(fixture.shell.statuses().empty());

  // A Ready clip is replaced; its files stay for the start-up clean-up.
  const fs::path video = fixture.paths().clips_dir / "clip-1.mp4";
  fs::create_directories(video.parent_path());
  std::ofstream(video) << "v";
  const CaptureTarget late{"2026-12-14", "now", SlotKind::Now, 3000, 2000, false};
  for (SlotState state : {SlotState::Active, SlotState::Closed}) {
    // The now setting is off before each round, and arming still succeeds.
    fixture.engine().lock_state()->settings.now = false;
    fixture.engine().lock_state()->of_account.moment = moment_with_now(state, false);
    fixture.engine().lock_state()->capture.value =
        CaptureState::Ready{CapturedClip{CaptureTarget{"2026-12-13", "9", SlotKind::Hourly}, video,
                                         fixture.paths().clips_dir / "clip-1.jpg"}};
    EXPECT_EQ(commands.json("arm_late_now"), nullptr);
    // The Ready clip from another day is replaced by Armed on the late target, unposted.
    EXPECT_EQ(fixture.copy_state().capture, CaptureState{CaptureState::Armed{late}});
  }
  EXPECT_TRUE(fs::exists(video));
  // One status per successful arm.
  EXPECT_EQ(fixture.shell.statuses().size(), 2u);
}

}  // namespace
}  // namespace velquist
