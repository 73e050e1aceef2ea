/*
 * Tests the engine's scheduled work: the per-minute pass that drops queued clips of earlier days,
 * the rule for when the account is fetched again, the loop's pacing, onboarding on first start,
 * the delayed automatic recording, and task start-up. Most tests build an EngineState, wrap it in
 * an EngineFixture with a fake clock, shell and runtime, and call one function. They then inspect
 * the state copy, files on disk or shell events. The loop test ends when the fake clock throws
 * StopLoop after a set number of sleeps.
 */
#include "app/engine/schedule/background_tasks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/engine/state/settings_file.h"
#include "base/file_text.h"
#include "base/messages.h"
#include "core/service/trial_queue.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture's clock stands at 2026-01-01 09:00 in UTC+9: service day "2026-01-01".
constexpr const char* kToday = "2026-01-01";

// Catalog text by numeric id with no arguments, for comparing against stored messages.
std::string msg(UiLanguage language, int id) {
  return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
}

// Creates both files so deletion can be observed; the stem is day-slot, e.g. 2025-12-31-09.mp4 and
// 2025-12-31-09.jpg.
QueuedClip queued(const fs::path& folder, const std::string& day, const std::string& slot) {
  QueuedClip clip;
  clip.day = day;
  clip.slot = slot;
  clip.kind = SlotKind::Hourly;
  clip.video = folder / (day + "-" + slot + ".mp4");
  clip.poster = folder / (day + "-" + slot + ".jpg");
  fs::create_directories(folder);
  std::ofstream(clip.video) << "v";
  std::ofstream(clip.poster) << "p";
  return clip;
}

// nullopt when settings.json is absent or fails to parse; the first-run test reads absence as
// nothing saved.
std::optional<Settings> saved_settings(const test::EngineFixture& f) {
  const auto text = read_file_text(f.paths().settings_path);
  if (!text) return std::nullopt;
  auto settings = read_settings(*text);
  return settings ? std::optional(*settings) : std::nullopt;
}

TEST(TickPass, DropsOnlyTheQueuedClipsOfEarlierDays) {
  const fs::path folder = test::make_temp_dir("queue");
  const QueuedClip old_a = queued(folder, "2025-12-31", "09");
  const QueuedClip old_b = queued(folder, "2025-12-31", "10");
  const QueuedClip today = queued(folder, kToday, "09");
  // A PC clock behind the service's must not cost the clips of the service's day.
  const QueuedClip tomorrow = queued(folder, "2026-01-02", "09");
  EngineState state;
  // Queue order is old, today, old, tomorrow; the saved queue keeps the survivors in that relative
  // order.
  state.trial_clips = {old_a, today, old_b, tomorrow};
  test::EngineFixture f(state);

  tick_pass(f.engine());

  for (const QueuedClip& gone : {old_a, old_b}) EXPECT_FALSE(fs::exists(gone.video));
  for (const QueuedClip& kept : {today, tomorrow}) {
    EXPECT_TRUE(fs::exists(kept.video));
    EXPECT_TRUE(fs::exists(kept.poster));
  }
  EXPECT_EQ(load_trial_queue(f.paths().trial_queue_path, folder).clips,
            (std::vector<QueuedClip>{today, tomorrow}));
  EXPECT_EQ(f.shell.statuses().size(), 1u);
  const EngineState after = f.copy_state();
  // The drop is reported as the English catalog message 31, flagged as a warning.
  EXPECT_EQ(after.of_account.message, msg(UiLanguage::En, 31));
  EXPECT_TRUE(after.of_account.message_warn);

  // Nothing left of another day: nothing deleted, written or shown.
  f.shell.clear();
  // Removing the file shows whether a pass with nothing to drop writes it again.
  fs::remove(f.paths().trial_queue_path);
  tick_pass(f.engine());
  EXPECT_FALSE(fs::exists(f.paths().trial_queue_path));
  EXPECT_TRUE(f.shell.events().empty());
}

// No token is never due. With clips queued, the account is due at 120 s or when never fetched. A
// guest with an empty queue is due at 900 s or when never fetched. A member never fetched with an
// empty queue, or no account at all, is not due.
TEST(MeRefreshDue, ByQueueAndAccountKind) {
  // A steady time point 100 h past the epoch leaves room to subtract each elapsed time.
  const auto start = std::chrono::steady_clock::time_point(100h);
  const auto guest = MeUser{"u", "n", std::nullopt, true};
  const auto member = MeUser{"u", "n", std::nullopt, false};
  const struct {
    const char* name;
    bool token;
    bool queued;
    std::optional<MeUser> account;
    std::optional<std::chrono::milliseconds> since;  // none: never fetched
    bool due;
  } cases[] = {
      {"signed out", false, true, guest, std::nullopt, false},
      {"queued, 119.9 s", true, true, member, 119'900ms, false},
      {"queued, 120 s", true, true, member, 120s, true},
      {"queued guest, 120 s", true, true, guest, 120s, true},
      {"guest, 899.999 s", true, false, guest, 899'999ms, false},
      {"guest, 900 s", true, false, guest, 900s, true},
      {"member, never fetched", true, false, member, std::nullopt, false},
      {"no account yet", true, false, std::nullopt, std::nullopt, false},
      {"guest, never fetched", true, false, guest, std::nullopt, true},
      {"queued, never fetched", true, true, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    EngineState state;
    if (c.token) state.settings.token = "tok";
    // Only whether the queue is empty varies, so a default clip is enough.
    if (c.queued) state.trial_clips.push_back(QueuedClip{});
    state.of_account.account = c.account;
    if (c.since) state.of_account.last_me_at = start - *c.since;
    EXPECT_EQ(me_refresh_due(state, start), c.due) << c.name;
  }
}

// Each moment request records how many sleeps came before it. The recorded 0, 1, 2 shows the first
// pass runs at once and each later pass follows one 60 s sleep.
TEST(TickLoop, FirstPassAtOnceThenAMinuteAfterEachPass) {
  test::StandInService service;
  std::vector<std::size_t> sleeps_before_moment;
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = service.url();
  state.settings.token = "tok";
  state.vrchat_running = true;
  state.of_account.account = MeUser{"u", "n", std::nullopt, true};
  auto f = std::make_unique<test::EngineFixture>(state);
  service.on("GET", "/api/me",
             test::Reply::json(R"({"user":{"id":"u","display_name":"n","vrc_display_name":null,)"
                               R"("is_guest":true}})"));
  service.on("GET", "/api/moment", [&](const test::RecordedRequest&) {
    sleeps_before_moment.push_back(f->clock.sleeps().size());
    return test::Reply::json(
        R"({"day":"2026-01-01","now":["now","now","waiting",null,null,null,false],)"
        R"("posted_slots":[]})");
  });
  // Two sleeps are allowed; the third throws StopLoop, after the third pass.
  f->clock.stop_after(2);

  EXPECT_THROW(tick_loop(f->shared()), test::StopLoop);

  EXPECT_EQ(sleeps_before_moment, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(f->clock.sleeps(), (std::vector<std::chrono::milliseconds>{60s, 60s}));
  // A guest's account is fetched in the first pass only: two minutes are not fifteen.
  std::size_t me_requests = 0;
  for (const auto& r : service.requests()) me_requests += r.path == "/api/me";
  EXPECT_EQ(me_requests, 1u);
}

// A start is hidden only when --minimized follows the program path; the same flag as the program
// path is not hidden. A pre-existing token marks onboarded and first_notified without opening a
// page.
TEST(FirstRunCheck, OnboardsOnceAndLinksOnlyOnAVisibleStart) {
  const std::vector<std::string> plain = {"/usr/bin/velquist"};
  const std::vector<std::string> hidden = {"/usr/bin/velquist", "--minimized"};
  const struct {
    const char* name;
    bool onboarded;
    bool token;
    std::vector<std::string> arguments;
    bool saved_onboarded;  // what settings.json then says (no file: nothing was saved)
    bool saved;
    bool first_notified;
    bool linked;
    std::string server = "https://example.test/";
  } cases[] = {
      {"already onboarded", true, false, plain, false, false, false, false},
      {"paired before", false, true, hidden, true, true, true, false},
      {"started hidden", false, false, hidden, false, false, false, false},
      {"hidden flag as program path", false, false, {"--minimized"}, false, false, false, false},
      {"first visible start", false, false, plain, true, true, false, true},
      // The build's placeholder server: onboarded, with nothing opened.
      {"placeholder server", false, false, plain, true, true, false, false,
       "https://service-address-not-yet-known.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineState state;
    state.settings = default_settings();
    state.settings.server_url = c.server;
    state.settings.onboarded = c.onboarded;
    if (c.token) state.settings.token = "tok";
    test::EngineFixture f(state);

    testing::internal::CaptureStderr();
    first_run_check(f.shared(), c.arguments);
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    // A missing file is how a case that saved nothing is told apart.
    const auto saved = saved_settings(f);
    EXPECT_EQ(saved.has_value(), c.saved);
    if (saved) {
      EXPECT_EQ(saved->onboarded, c.saved_onboarded);
      EXPECT_EQ(saved->first_notified, c.first_notified);
    }
    const auto opened = f.shell.opened();
    EXPECT_EQ(opened.size(), c.linked ? 1u : 0u);
    if (c.linked) {
      const std::string prefix = "https://example.test/device?from=tool&n=";
      ASSERT_EQ(opened[0].rfind(prefix, 0), 0u) << opened[0];
      // The opened page's address ends in a 32-character value after the fixed prefix.
      EXPECT_EQ(opened[0].size(), prefix.size() + 32);
    }
    // Only the placeholder server prints the diagnostic line.
    EXPECT_EQ(diagnostics,
              c.server.ends_with(".invalid")
                  ? "接続先がまだ決まっていない (.invalid) ため、接続ページを開きませんでした\n"
                  : "");
  }
}

// The task waits 5 s, then records only if the capture is still Armed, taking whatever target is
// armed at that moment. The injected capture fails, so only the state at the moment of recording
// is observed.
TEST(AutoRecordTask, RecordsWhateverIsArmedWhenTheWaitEnds) {
  const CaptureTarget first{kToday, "09", SlotKind::Hourly, std::nullopt, std::nullopt, false};
  const CaptureTarget newer{kToday, "now", SlotKind::Now, std::nullopt, std::nullopt, false};
  const struct {
    const char* name;
    CaptureState before;
    std::optional<CaptureState> within_the_wait;
    std::optional<CaptureTarget> recorded;
  } cases[] = {
      {"armed", {CaptureState::Armed{first}}, std::nullopt, first},
      {"the shutter came first",
       {CaptureState::Armed{first}},
       CaptureState{CaptureState::Recording{first}},
       std::nullopt},
      {"cancelled", {CaptureState::Armed{first}}, CaptureState{}, std::nullopt},
      {"a newer slot armed",
       {CaptureState::Armed{first}},
       CaptureState{CaptureState::Armed{newer}},
       newer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineFixture f;
    f.engine().lock_state()->capture = c.before;
    if (c.within_the_wait) {
      // Changes the capture state 2 s into the 5 s wait.
      f.clock.at(2s, [&] { f.engine().lock_state()->capture = *c.within_the_wait; });
    }
    std::vector<CaptureState> seen;
    f.capture = [&](const fs::path&, std::string_view, std::uint16_t,
                    SelfieOption) -> Result<CaptureOutput> {
      // Snapshots the state at the moment capture is called; for a recorded case it must be
      // Recording of the target armed then.
      seen.push_back(f.engine().lock_state()->capture);
      return fail("no window");
    };

    auto_record_task(f.shared());

    EXPECT_EQ(f.clock.sleeps().front(), 5s);
    if (c.recorded) {
      EXPECT_EQ(seen,
                std::vector<CaptureState>{CaptureState{CaptureState::Recording{*c.recorded}}});
    } else {
      EXPECT_TRUE(seen.empty());
      // When nothing is recorded, the state set during the wait is left untouched.
      EXPECT_EQ(f.copy_state().capture, *c.within_the_wait);
    }
  }
}

TEST(RefreshAfterPairingTask, ClearsJustConnectedEvenWhenTheRefreshDidNothing) {
  EngineState state;
  state.settings = default_settings();
  state.settings.token = "tok";
  state.of_account.just_connected = true;  // VRChat is not running: the refresh does nothing
  test::EngineFixture f(state);
  refresh_after_pairing_task(f.shared());
  EXPECT_FALSE(f.copy_state().of_account.just_connected);
  // No shell events: the refresh sent no status and showed nothing.
  EXPECT_TRUE(f.shell.events().empty());
}

TEST(StartBackgroundTasks, StartsTheCleanUpAndFourTasksWithoutWaiting) {
  test::EngineFixture f;
  start_background_tasks(f.engine(), {"/usr/bin/velquist"});
  // The five tasks are only queued on the fake runtime; none has run when start_background_tasks
  // returns.
  EXPECT_EQ(f.runtime.pending(), 5u);
}

}  // namespace
}  // namespace velquist
