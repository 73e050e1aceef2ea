#include "app/engine/schedule/moment_refresh.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>

#include "app/engine/state/settings_file.h"
#include "base/file_text.h"
#include "base/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture's clock: 2026-01-01 09:00 in UTC+9, service day "2026-01-01".
constexpr const char* kDay = "2026-01-01";
// Expired targets below use kWall - 1, which the refresh treats as already past at the fixture's
// clock.
constexpr std::uint64_t kWall = 1'767'225'600'000;

// Looks up a catalogue message by its bare number, so expectations are built from the same text
// the engine shows rather than from copied strings.
std::string msg(UiLanguage language, int id) {
  return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
}

// An active slot whose window ends 600,000 ms and whose deadline falls 900,000 ms after the
// fixture's wall clock, so the refresh sees it as open.
json slot_json(const std::string& name, const std::string& kind) {
  return {{"slot", name},
          {"kind", kind},
          {"state", "active"},
          {"started_at", kWall},
          {"window_ends_at", kWall + 600'000},
          {"deadline", kWall + 900'000},
          {"posted", false}};
}

// Without an argument the reply has no active slot, so nothing is armed and only expiry and
// settings changes can happen.
json moment_json(std::optional<json> active = std::nullopt) {
  json m = {{"day", kDay},
            {"now", {{"slot", "now"}, {"kind", "now"}, {"state", "waiting"}, {"posted", false}}},
            {"posted_slots", json::array()}};
  if (active) m["active"] = *active;
  return m;
}

// An engine paired with the stand-in service, VRChat running, the account known with consent.
class Rig {
 public:
  // The adjust hook runs after the signed-in defaults, so one test can remove a precondition such
  // as the token or VRChat without restating the rest.
  explicit Rig(const std::function<void(EngineState&)>& adjust = {}) {
    EngineState state;
    state.settings = default_settings();
    state.settings.server_url = service.url();
    state.settings.token = "tok-1";
    state.vrchat_running = true;
    state.of_account.me_loaded = true;
    state.of_account.analytics_id = "a-1";
    state.of_account.consent = true;
    if (adjust) adjust(state);
    f = std::make_unique<test::EngineFixture>(std::move(state));
  }
  // Each call replaces the scripted reply for the next GET; the service answers every request with
  // it.
  void answer(const json& moment) {
    service.on("GET", "/api/moment", test::Reply::json(moment.dump()));
  }
  // A missing or unreadable settings file yields default Settings, so a save that never happened
  // shows up as default values such as first_notified being false.
  Settings saved() const {
    const auto text = read_file_text(f->paths().settings_path);
    return text ? read_settings(*text).value_or(Settings{}) : Settings{};
  }

  test::StandInService service;
  std::unique_ptr<test::EngineFixture> f;
};

// Each precondition is dropped on its own; with either missing the refresh sends no request and
// emits no shell event, even though a slot reply is scripted.
TEST(RefreshMoment, NothingWithoutATokenOrWithoutVrchat) {
  for (const auto& adjust : std::vector<std::function<void(EngineState&)>>{
           [](EngineState& s) { s.settings.token.reset(); },
           [](EngineState& s) { s.vrchat_running = false; }}) {
    Rig rig(adjust);
    rig.answer(moment_json(slot_json("09", "hourly")));
    refresh_moment(rig.f->engine());
    EXPECT_TRUE(rig.service.requests().empty());
    EXPECT_TRUE(rig.f->shell.events().empty());
  }
}

// Worked case: the handler advances the clock 10,000 ms, so the request went out at kWall and the
// reply came back at kWall + 10,000. The midpoint is kWall + 5,000, and the sample is 3,000,000 -
// 5,000 = 2,995,000. At 10,001 ms the round trip is too long and no sample is kept.
TEST(RefreshMoment, ClockSampleFromTheRoundTrip) {
  const std::uint64_t server_now = kWall + 3'000'000;
  const struct {
    int rtt_ms;
    bool with_server_now;
    std::optional<std::int64_t> sample;
  } cases[] = {
      {10'000, true, static_cast<std::int64_t>(server_now - (kWall + 5'000))},
      {10'001, true, std::nullopt},
      {0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Rig rig;
    json body = moment_json(slot_json("09", "hourly"));
    if (c.with_server_now) body["server_now"] = server_now;
    // The clock moves inside the handler, between sending and receiving, which is how the refresh
    // measures the round trip it judges.
    rig.service.on("GET", "/api/moment", [&](const test::RecordedRequest&) {
      rig.f->clock.advance(std::chrono::milliseconds(c.rtt_ms));
      return test::Reply::json(body.dump());
    });
    refresh_moment(rig.f->engine());

    const EngineState state = rig.f->copy_state();
    EXPECT_EQ(state.of_server.clock_samples,
              c.sample ? std::deque<std::int64_t>{*c.sample} : std::deque<std::int64_t>{});
    // The rest of the refresh goes on either way.
    EXPECT_TRUE(std::holds_alternative<CaptureState::Armed>(state.capture.value));
    EXPECT_EQ(state.of_account.moment->day, kDay);
  }
}

// Each push with t0 = t1 = 100 and server_now = 100 + i stores the sample i. After six pushes the
// oldest, 1, has been dropped.
TEST(PushClockSample, KeepsTheFiveNewestAndOnlyWhatFits) {
  std::deque<std::int64_t> samples;
  for (std::uint64_t i = 1; i <= 6; ++i) push_clock_sample(samples, 100, 100, 100 + i);
  EXPECT_EQ(samples, (std::deque<std::int64_t>{2, 3, 4, 5, 6}));

  // These cases probe the int64 edges. A difference from server_now to the midpoint is kept only
  // when it fits in int64: kHalf - 1 gives int64 max and -kHalf gives int64 min, while one step
  // past either is dropped.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  const struct {
    std::uint64_t t0, t1, server_now;
    std::optional<std::int64_t> sample;
  } cases[] = {
      {10, 9, 50, std::nullopt},  // the PC clock went back
      {0, 0, kMax, std::nullopt},
      {0, 0, kHalf - 1, std::numeric_limits<std::int64_t>::max()},
      {kHalf, kHalf, 0, std::numeric_limits<std::int64_t>::min()},
      {kHalf + 1, kHalf + 1, 0, std::nullopt},
      {kMax - 10, kMax, 0, std::nullopt},
      {kMax - 10, kMax, kMax, 5},
  };
  // The last case has t0 = kMax - 10 and t1 = kMax, giving a midpoint of kMax - 5 and a sample of
  // 5. So the midpoint must be found without adding t0 and t1, which would wrap.
  for (const auto& c : cases) {
    std::deque<std::int64_t> one;
    push_clock_sample(one, c.t0, c.t1, c.server_now);
    EXPECT_EQ(one, c.sample ? std::deque<std::int64_t>{*c.sample} : std::deque<std::int64_t>{})
        << c.t0 << " " << c.t1 << " " << c.server_now;
  }
}

// Each case checks the toast title and body, the overlay content, and the telemetry for the
// arming. With the first-clip offer, a second event carries when = connected. The case also checks
// whether a task is left pending, which only happens with auto-record on, and that first_notified
// is set both in memory and in the saved file.
TEST(RefreshMoment, AnnouncesWhatItArms) {
  json offer = moment_json();
  offer["first_capture"] = {{"slot", "first"}, {"until", kWall + 900'000}};
  const struct {
    const char* name;
    UiLanguage language;
    bool auto_record;
    bool just_connected;
    json moment;
    int title;
    std::string body;
    std::vector<std::string> telemetry;
    std::size_t tasks;
  } cases[] = {
      {"first hourly, manual",
       UiLanguage::En,
       false,
       false,
       moment_json(slot_json("09", "hourly")),
       12,
       format_message(UiLanguage::En, MessageId{16}, {msg(UiLanguage::En, 17)}) + "。" +
           msg(UiLanguage::En, 5),
       {R"({"app_version":"0.1.2","auto_record":false,"kind":"hourly"})"},
       0},
      {"now, automatic",
       UiLanguage::Ja,
       true,
       false,
       moment_json(slot_json("now", "now")),
       9,
       msg(UiLanguage::Ja, 11) + "。" + msg(UiLanguage::Ja, 5),
       {R"({"app_version":"0.1.2","auto_record":true,"kind":"now"})"},
       1},
      {"first-clip offer after pairing",
       UiLanguage::En,
       false,
       true,
       offer,
       7,
       msg(UiLanguage::En, 8),
       {R"({"app_version":"0.1.2","auto_record":false,"kind":"hourly"})",
        R"({"app_version":"0.1.2","when":"connected"})"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refresh sets the process-wide UI language from the settings, so this restores English
    // after each case and keeps later cases and tests unaffected.
    ScopedUiLanguage restored(UiLanguage::En);
    Rig rig([&](EngineState& s) {
      // The refresh settles the language from the settings before it announces.
      s.settings.lang = std::string(language_tag(c.language));
      s.settings.auto_record = c.auto_record;
      s.settings.selfie = true;  // its sentence joins the slot announcements
      s.of_account.just_connected = c.just_connected;
    });
    rig.answer(c.moment);
    refresh_moment(rig.f->engine());

    const auto toasts = rig.f->shell.toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], std::pair(msg(c.language, c.title), c.body));
    const auto overlay = rig.f->xsoverlay.receive();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(json::parse(overlay->bytes).at("content"), c.body);

    const EngineState state = rig.f->copy_state();
    std::vector<std::string> params;
    for (const auto& e : state.of_account.telemetry_outbox) params.push_back(e.params.dump());
    EXPECT_EQ(params, c.telemetry);
    // Only the automatic case leaves one task queued on the runtime; the manual cases queue none.
    EXPECT_EQ(rig.f->runtime.pending(), c.tasks);
    EXPECT_TRUE(std::holds_alternative<CaptureState::Armed>(state.capture.value));
    EXPECT_TRUE(state.settings.first_notified);
    const Settings saved = rig.saved();
    EXPECT_TRUE(saved.first_notified);
    // Title 7 appears only in the offer case, so the offer flag is saved just when the first-clip
    // offer was armed.
    EXPECT_EQ(saved.first_capture_offered, c.title == 7);
    EXPECT_FALSE(rig.f->shell.statuses().empty());
  }

  // Once a slot was announced, the ordinary text follows.
  Rig later([](EngineState& s) {
    s.settings.first_notified = true;
    s.settings.selfie = true;
  });
  later.answer(moment_json(slot_json("10", "hourly")));
  refresh_moment(later.f->engine());
  ASSERT_EQ(later.f->shell.toasts().size(), 1u);
  EXPECT_EQ(later.f->shell.toasts()[0].second,
            msg(UiLanguage::En, 13) + "。" + msg(UiLanguage::En, 5));
}

// A Ready clip whose deadline (kWall - 1) has passed is removed from disk, announced with a
// warning toast and left as a warning account message, and the capture returns to its default
// state.
TEST(RefreshMoment, AnExpiredReadyClipIsDiscardedWithAWarning) {
  Rig rig;
  const fs::path clips = rig.f->paths().clips_dir;
  fs::create_directories(clips);
  std::ofstream(clips / "clip-1.mp4") << "v";
  std::ofstream(clips / "clip-1.jpg") << "p";
  {
    EngineLock state = rig.f->engine().lock_state();
    // The deadline sits one millisecond before the fixture's clock, which is enough to count as
    // over.
    CaptureTarget over{kDay, "08", SlotKind::Hourly, kWall - 1, std::nullopt, false};
    state->capture = {
        CaptureState::Ready{{over, clips / "clip-1.mp4", clips / "clip-1.jpg", {}, {}}}};
  }
  rig.answer(moment_json());
  refresh_moment(rig.f->engine());

  EXPECT_FALSE(fs::exists(clips / "clip-1.mp4"));
  EXPECT_FALSE(fs::exists(clips / "clip-1.jpg"));
  EXPECT_EQ(rig.f->shell.toasts(), (std::vector<std::pair<std::string, std::string>>{
                                       {msg(UiLanguage::En, 4), msg(UiLanguage::En, 3)}}));
  const EngineState state = rig.f->copy_state();
  EXPECT_EQ(state.capture, CaptureState{});
  EXPECT_EQ(state.of_account.message, msg(UiLanguage::En, 3));
  EXPECT_TRUE(state.of_account.message_warn);
}

// A 401 clears the token and with it the stored moment. Any other failure keeps the earlier moment
// and records the status line and body, wrapped in message 61. In both cases no clock sample is
// taken.
TEST(RefreshMoment, AFailedFetchChangesNothingButTheError) {
  const struct {
    test::Reply reply;
    bool signed_out;
    std::string error;
  } cases[] = {
      {test::Reply::json("{}", 401), true, ""},
      {test::Reply::text(500, "oops"), false,
       format_message(
           UiLanguage::En, MessageId{61},
           {format_message(UiLanguage::En, MessageId{68}, {"500 Internal Server Error", "oops"})})},
  };
  for (const auto& c : cases) {
    Rig rig;
    // The armed target is already past its deadline, yet it survives both failures, which shows
    // that expiry is applied only after a fetch succeeds.
    const CaptureTarget over{kDay, "08", SlotKind::Hourly, kWall - 1, std::nullopt, false};
    Moment before;
    before.day = "2025-12-31";
    {
      EngineLock state = rig.f->engine().lock_state();
      state->capture = {CaptureState::Armed{over}};
      state->of_account.moment = before;
    }
    rig.service.on("GET", "/api/moment", c.reply);
    refresh_moment(rig.f->engine());

    const EngineState state = rig.f->copy_state();
    EXPECT_EQ(!state.settings.token, c.signed_out);
    // A 401 signs the PC out: the account's moment goes with the rest of what was known of it.
    EXPECT_EQ(state.of_account.moment, c.signed_out ? std::nullopt : std::optional(before));
    EXPECT_TRUE(state.of_server.clock_samples.empty());
    EXPECT_EQ(state.capture, (CaptureState{CaptureState::Armed{over}}));
    ASSERT_TRUE(state.of_account.error);
    if (!c.signed_out) {
      EXPECT_EQ(*state.of_account.error, c.error);
    }
  }
}

TEST(RefreshMoment, AnUnsetAccountLocaleIsNotApplied) {
  Rig rig([](EngineState& s) { s.of_account.account_locale_unset = true; });
  json body = moment_json();
  body["locale"] = "ko";
  body["region_offset_min"] = -300;
  rig.answer(body);
  refresh_moment(rig.f->engine());

  EXPECT_EQ(current_ui_language(), UiLanguage::En);
  const EngineState state = rig.f->copy_state();
  EXPECT_FALSE(state.settings.lang);
  EXPECT_EQ(state.settings.region_offset_min, -300);
  EXPECT_EQ(rig.saved().region_offset_min, -300);
}

}  // namespace
}  // namespace velquist
