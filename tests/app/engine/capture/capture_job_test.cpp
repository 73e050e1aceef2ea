/*
 * Tests capture_session. In RecordNow mode it clears the last clip, calls the injected f.capture
 * with the clips folder, a clock-based base name, the configured port and a selfie option. It then
 * turns the result into telemetry events, the selfie_failed and pending_osc_missed flags, a
 * preview, a toast and possibly an osc hint saved to settings. In ClipReady mode it shows an
 * already Ready clip or, with auto_post, posts it. recording_state starts every test from a
 * Recording target with telemetry consent, and `recorded` writes the fake output files so later
 * steps find real files on disk. A capture error returns the state to Armed for the same target,
 * and a cancel during capture deletes the clip's files inside the clips folder.
 */
#include "app/engine/capture/capture_job.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/engine/state/engine_ops.h"
#include "app/engine/schedule/service_clock.h"
#include "base/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using Mode = CaptureSessionMode;
using test::msg;

// Slot kind Now makes every recorded event carry kind "now"; an idle capture with no target
// reports "hourly" instead.
const CaptureTarget kTarget{"2026-01-01", "12", SlotKind::Now, 1'767'230'000'000, std::nullopt};

// Signed in with consent, so every telemetry event reaches the outbox; the capture Recording.
EngineState recording_state() {
  EngineState state;
  state.settings = default_settings();
  state.settings.token = "tok";
  // Off, so a finished clip waits for the page instead of being posted.
  state.settings.auto_post = false;
  state.of_account.me_loaded = true;
  state.of_account.analytics_id = "a-1";
  state.of_account.consent = true;
  state.capture.value = CaptureState::Recording{kTarget};
  return state;
}

// Creates parent folders first, so paths such as clips/last/last.mp4 can be written into a fresh
// home.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  test::write_bytes(path, bytes);
}

std::vector<std::uint8_t> poster_image() {
  // A small decodable image, so the preview can build a thumbnail; an undecodable poster leaves
  // the thumb empty.
  return test::make_png({.width = 2, .height = 2, .rows = std::vector<std::uint8_t>(12, 200)});
}

// What the fake capture produced, written to disk like the real one does.
CaptureOutput recorded(const fs::path& folder, std::string_view base, bool with_selfie) {
  const fs::path stem = folder / std::string(base);
  // Video and poster share the stem and differ only by extension; selfie files add "-selfie" to
  // the same stem.
  CaptureOutput out{fs::path(stem.string() + ".mp4"), fs::path(stem.string() + ".jpg")};
  write_file(out.video, {1, 2, 3});
  write_file(out.poster, poster_image());
  if (with_selfie) {
    out.selfie_video = stem.string() + "-selfie.mp4";
    out.selfie_poster = stem.string() + "-selfie.jpg";
    write_file(*out.selfie_video, {4});
    write_file(*out.selfie_poster, poster_image());
  }
  return out;
}

// Defaulted equality compares name and params, so comparing vectors of events also checks their
// order.
struct Event {
  std::string name;
  nlohmann::json params;  // without "app_version"
  bool operator==(const Event&) const = default;
};

// Checks and then strips app_version from each event, so the cases compare only the event-specific
// params.
std::vector<Event> telemetry(test::EngineFixture& f) {
  std::vector<Event> out;
  for (const TelemetryEvent& e : f.copy_state().of_account.telemetry_outbox) {
    nlohmann::json params = e.params;
    EXPECT_EQ(params.value("app_version", ""), "0.1.2") << e.name;
    params.erase("app_version");
    out.push_back({e.name, params});
  }
  return out;
}

TEST(CaptureJob, StartClearsTheLastClipAndRecordsUnderTheClockName) {
  EngineState state = recording_state();
  state.of_account.last_clip = LastClip{3, true, false, false};
  state.settings.osc_port = 9123;
  state.settings.selfie = true;
  test::EngineFixture f(state);
  const fs::path clips = f.paths().clips_dir;
  // A file left in clips/last must be gone, along with last_clip, before the capture callback
  // runs.
  write_file(clips / "last" / "last.mp4", {1});
  f.clock.set_wall_ms(1'767'225'654'321);
  int calls = 0;
  // The expectations inside the callback see the state at capture time, after the last clip was
  // cleared and its status pushed.
  f.capture = [&](const fs::path& folder, std::string_view base, std::uint16_t port,
                  SelfieOption option) -> Result<CaptureOutput> {
    ++calls;
    EXPECT_FALSE(f.copy_state().of_account.last_clip.has_value());
    EXPECT_FALSE(fs::exists(clips / "last"));
    EXPECT_EQ(f.shell.statuses().size(), 1u);  // the page saw the last clip go
    EXPECT_EQ(folder, clips);
    // The base name is "clip-" followed by the wall-clock milliseconds set just above.
    EXPECT_EQ(base, "clip-1767225654321");
    EXPECT_EQ(port, 9123);
    // Selfie on with the default selfie_look_at_me gives LookAtMe; the SelfieOutcomes cases map
    // selfie off to None and look_at_me off to Plain.
    EXPECT_EQ(option, SelfieOption::LookAtMe);
    return recorded(folder, base, true);
  };
  capture_session(f.engine(), Mode::RecordNow);
  EXPECT_EQ(calls, 1);
  const EngineState after = f.copy_state();
  const auto* ready = std::get_if<CaptureState::Ready>(&after.capture.value);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->clip.target, kTarget);
  EXPECT_EQ(ready->clip.video, clips / "clip-1767225654321.mp4");
  EXPECT_EQ(ready->clip.selfie_poster, clips / "clip-1767225654321-selfie.jpg");
}

// Every way a recording can come back with or without its selfie, and what follows from it.
TEST(CaptureJob, SelfieOutcomes) {
  // Fields are filled positionally in the table below, so their order must match each initializer.
  struct Case {
    std::string name;
    bool selfie = true;
    bool look_at_me = true;
    bool dismissed = false;
    bool selfie_recorded = false;
    std::optional<std::string> note;
    SelfieStart start = SelfieStart::NoProblem;
    // The option capture_session is expected to pass to the capture callback for these settings.
    SelfieOption option;
    std::vector<Event> events;
    bool selfie_failed = false;
    // Expected pending_osc_missed after the recording; together with dismissed it decides whether
    // the hint is shown.
    bool osc_missed = false;
  };
  const nlohmann::json now = {{"kind", "now"}};
  const auto fail_of = [](const char* reason) {
    return nlohmann::json{{"kind", "now"}, {"reason", reason}};
  };
  // OscFailed and NoSender give the reasons osc_disabled and no_sender, set pending_osc_missed and
  // add osc_hint_shown unless dismissed. Failed gives timeout and sets selfie_failed. A missing
  // selfie with no note gives "other".
  const Case cases[] = {
      {"recorded",
       true,
       false,
       false,
       true,
       {},
       SelfieStart::NoProblem,
       SelfieOption::Plain,
       {{"recording_success", now}, {"selfie_success", now}}},
      {"not wanted",
       false,
       true,
       false,
       false,
       {},
       SelfieStart::NoProblem,
       SelfieOption::None,
       {{"recording_success", now}}},
      {"osc off, hint",
       true,
       true,
       false,
       false,
       "OSC を送れませんでした: refused",
       SelfieStart::OscFailed,
       SelfieOption::LookAtMe,
       {{"recording_success", now},
        {"selfie_fail", fail_of("osc_disabled")},
        {"osc_hint_shown", nlohmann::json::object()}},
       false,
       true},
      {"no sender, hint",
       true,
       true,
       false,
       false,
       "Spout の sender が 8 秒以内に見つかりませんでした（一覧: ）",
       SelfieStart::NoSender,
       SelfieOption::LookAtMe,
       {{"recording_success", now},
        {"selfie_fail", fail_of("no_sender")},
        {"osc_hint_shown", nlohmann::json::object()}},
       false,
       true},
      {"osc off, dismissed",
       true,
       true,
       true,
       false,
       "OSC を送れませんでした: refused",
       SelfieStart::OscFailed,
       SelfieOption::LookAtMe,
       {{"recording_success", now}, {"selfie_fail", fail_of("osc_disabled")}},
       false,
       true},
      {"timeout",
       true,
       true,
       false,
       false,
       "Spout の受信を始められませんでした（時間切れ）",
       SelfieStart::Failed,
       SelfieOption::LookAtMe,
       {{"recording_success", now}, {"selfie_fail", fail_of("timeout")}},
       true,
       false},
      {"missing without a note",
       true,
       true,
       false,
       false,
       {},
       SelfieStart::NoProblem,
       SelfieOption::LookAtMe,
       {{"recording_success", now}, {"selfie_fail", fail_of("other")}},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedUiLanguage language(UiLanguage::En);
    EngineState state = recording_state();
    state.settings.selfie = c.selfie;
    state.settings.selfie_look_at_me = c.look_at_me;
    state.settings.osc_hint_dismissed = c.dismissed;
    // Starting from the inverted values proves the recording writes both flags rather than leaving
    // them.
    state.pending_osc_missed = !c.osc_missed;  // both flags are set by every recording
    state.selfie_failed = !c.selfie_failed;
    // A successful recording must clear this earlier error.
    state.of_account.error = "an earlier error";
    test::EngineFixture f(state);
    f.capture = [&](const fs::path& folder, std::string_view base, std::uint16_t,
                    SelfieOption option) -> Result<CaptureOutput> {
      EXPECT_EQ(option, c.option);
      CaptureOutput out = recorded(folder, base, c.selfie_recorded);
      out.selfie_note = c.note;
      out.selfie_start = c.start;
      return out;
    };
    capture_session(f.engine(), Mode::RecordNow);

    EXPECT_EQ(telemetry(f), c.events);
    const EngineState after = f.copy_state();
    EXPECT_EQ(after.selfie_failed, c.selfie_failed);
    EXPECT_EQ(after.pending_osc_missed, c.osc_missed);
    EXPECT_FALSE(after.of_account.error.has_value());
    // The hint is shown only when the osc was missed and not dismissed. Showing it stores today's
    // hint day in osc_hint_day and writes the settings file.
    const bool hint = c.osc_missed && !c.dismissed;
    EXPECT_EQ(after.settings.osc_hint_day,
              hint ? std::optional(hint_day_number(f.engine())) : std::nullopt);
    EXPECT_EQ(fs::exists(f.paths().settings_path), hint);
    // The clip waits for the page: the toast, then the selfie warning only for a real failure.
    ASSERT_TRUE(after.preview.has_value());
    EXPECT_TRUE(after.preview->thumb.value_or("").starts_with("data:image/jpeg;base64,"));
    EXPECT_EQ(f.shell.toasts(), (std::vector<std::pair<std::string, std::string>>{
                                    {"Clip captured", msg(22, {"Velquist"})}}));
    // msg(6) is set only when the selfie really failed, not when the osc hint path was taken.
    EXPECT_EQ(after.of_account.message, c.selfie_failed ? std::optional(msg(6)) : std::nullopt);
  }
}

TEST(CaptureJob, TheOscHintIsShownOncePerHintDay) {
  EngineState state = recording_state();
  state.settings.selfie = true;
  test::EngineFixture f(state);
  f.capture = [&](const fs::path& folder, std::string_view base, std::uint16_t,
                  SelfieOption) -> Result<CaptureOutput> {
    CaptureOutput out = recorded(folder, base, false);
    out.selfie_note = "OSC を送れませんでした: refused";
    out.selfie_start = SelfieStart::OscFailed;
    return out;
  };
  capture_session(f.engine(), Mode::RecordNow);
  // Deleting the settings file lets the second session reveal any write by the file reappearing.
  ASSERT_TRUE(fs::remove(f.paths().settings_path));
  // The first session left the clip Ready, so the state is put back to Recording before recording
  // again.
  f.engine().lock_state()->capture.value = CaptureState::Recording{kTarget};
  capture_session(f.engine(), Mode::RecordNow);

  int hints = 0;
  for (const Event& e : telemetry(f)) hints += e.name == "osc_hint_shown";
  EXPECT_EQ(hints, 1);
  EXPECT_FALSE(fs::exists(f.paths().settings_path));  // nothing written the second time
  EXPECT_TRUE(f.copy_state().pending_osc_missed);

  // The next hint day shows it again.
  f.clock.set_wall_ms(f.clock.now_unix_ms() + 24 * 3600 * 1000);
  f.engine().lock_state()->capture.value = CaptureState::Recording{kTarget};
  capture_session(f.engine(), Mode::RecordNow);
  EXPECT_EQ(f.copy_state().settings.osc_hint_day, hint_day_number(f.engine()));
  EXPECT_TRUE(fs::exists(f.paths().settings_path));
}

// Each capture error text sets its own error message and reason, but the toast body is always
// msg(64). The state returns to Armed on the same target, and a stderr line is written.
TEST(CaptureJob, ARecordingErrorArmsTheSameSlotAgain) {
  const struct {
    std::string text;
    std::string reason;
    int message;
  } cases[] = {
      {"VRChat のウィンドウが見つかりません: none", "window_not_found", 62},
      {"録画できる大きさがありません（0×0）。VRChat のウィンドウが最小化されているか、小さすぎます",
       "minimized", 63},
      {"録画に失敗しました（VRChat が閉じられた可能性があります）", "capture_failed", 64},
      {"ウィンドウの枠の位置を取得できません", "other", 64},
      {"", "other", 64},  // the capture threw: the job ended abnormally
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedUiLanguage language(UiLanguage::En);
    test::EngineFixture f(recording_state());
    f.capture = [&](const fs::path&, std::string_view, std::uint16_t,
                    SelfieOption) -> Result<CaptureOutput> {
      // A thrown exception is handled like an error with empty text, which classifies as "other".
      if (c.text.empty()) throw std::runtime_error("boom");
      return fail(Error::message(c.text).context("capture"));
    };
    testing::internal::CaptureStderr();
    capture_session(f.engine(), Mode::RecordNow);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.contains("録画に失敗: ")) << err;

    const EngineState after = f.copy_state();
    EXPECT_EQ(after.capture, CaptureState{CaptureState::Armed{kTarget}});
    EXPECT_EQ(after.of_account.error, msg(c.message));
    EXPECT_EQ(f.shell.toasts(),
              (std::vector<std::pair<std::string, std::string>>{{"Recording failed", msg(64)}}));
    EXPECT_EQ(telemetry(f),
              (std::vector<Event>{{"recording_fail", {{"kind", "now"}, {"reason", c.reason}}}}));
    // The error reached the page before the toast's status, and the last status shows it.
    ASSERT_FALSE(f.shell.statuses().empty());
    EXPECT_TRUE(f.shell.statuses().back().contains(msg(c.message)));
  }
}

// The page cancels while capture runs. Telemetry is still recorded, but the clip's files inside
// the clips folder are deleted, a file outside it is kept, no toast is shown and the earlier error
// stays.
TEST(CaptureJob, ACancelledRecordingLeavesNoFilesInsideTheClipsFolder) {
  EngineState state = recording_state();
  state.of_account.error = "kept";
  state.settings.selfie = true;
  test::EngineFixture f(state);
  const fs::path elsewhere = test::make_temp_dir("elsewhere") / "poster.jpg";
  CaptureOutput out;
  std::size_t events_at_cancel = 0;
  f.capture = [&](const fs::path& folder, std::string_view base, std::uint16_t,
                  SelfieOption) -> Result<CaptureOutput> {
    out = recorded(folder, base, true);
    write_file(elsewhere, {1});
    // Points the poster outside the clips folder, so its survival shows deletion is limited to
    // that folder.
    out.poster = elsewhere;
    f.engine().lock_state()->capture = CaptureState{};  // the page cancels meanwhile
    // Marks where the cancel happened, so only the events that follow it are checked.
    events_at_cancel = f.shell.events().size();
    return out;
  };
  capture_session(f.engine(), Mode::RecordNow);

  EXPECT_EQ(telemetry(f).size(), 2u);  // recording_success, selfie_success
  EXPECT_FALSE(fs::exists(out.video));
  EXPECT_FALSE(fs::exists(*out.selfie_video));
  EXPECT_FALSE(fs::exists(*out.selfie_poster));
  EXPECT_TRUE(fs::exists(elsewhere));
  const EngineState after = f.copy_state();
  EXPECT_EQ(after.capture, CaptureState{});
  EXPECT_EQ(after.of_account.error, "kept");
  EXPECT_TRUE(f.shell.toasts().empty());
  // Only "telemetry" events follow the cancel; no status.
  const auto events = f.shell.events();
  for (std::size_t i = events_at_cancel; i < events.size(); ++i)
    EXPECT_EQ(events[i].name, "telemetry");
}

// Starts every test from a Ready clip with only its poster on disk; the video is written only
// where a test needs it.
class ReadyClip : public testing::Test {
 protected:
  ReadyClip() {
    const fs::path clips = fixture.paths().clips_dir;
    fixture.engine().lock_state()->capture.value =
        CaptureState::Ready{CapturedClip{kTarget, clips / "c.mp4", clips / "c.jpg"}};
    write_file(clips / "c.jpg", poster_image());
  }

  test::EngineFixture fixture{recording_state()};
};

// With Japanese active, the clip waits for the page: one status, a preview with a thumb, and one
// toast in that language.
TEST_F(ReadyClip, WaitsForThePageWithAToastInTheUserLanguage) {
  ScopedUiLanguage language(UiLanguage::Ja);
  test::EngineFixture& f = fixture;
  capture_session(f.engine(), Mode::ClipReady);
  ASSERT_TRUE(f.copy_state().preview.has_value());
  EXPECT_TRUE(f.copy_state().preview->thumb.has_value());
  EXPECT_EQ(f.shell.statuses().size(), 1u);
  ASSERT_EQ(f.shell.toasts().size(), 1u);
  EXPECT_EQ(f.shell.toasts()[0].first, msg(21));
  EXPECT_TRUE(f.shell.toasts()[0].second.contains("ベルキス"));
}

TEST_F(ReadyClip, AutoPostPostsWithoutTheCapturedToast) {
  test::EngineFixture& f = fixture;
  test::StandInService server;
  bool preview_first = false;
  server.on("POST", "/api/clips", [&](const test::RecordedRequest&) {
    // Evaluated inside the POST handler, so it checks that the preview and a status existed before
    // the upload began.
    preview_first = f.copy_state().preview.has_value() && !f.shell.statuses().empty();
    return test::Reply::json("{}", 201);
  });
  write_file(f.paths().clips_dir / "c.mp4", {1, 2, 3});
  {
    EngineLock state = f.engine().lock_state();
    state->settings.auto_post = true;
    state->settings.server_url = server.url();
  }
  capture_session(f.engine(), Mode::ClipReady);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/clips");
  EXPECT_TRUE(preview_first);
  // Auto post replaces the "captured" toast; no toast may carry its title.
  for (const auto& toast : f.shell.toasts()) EXPECT_NE(toast.first, msg(21));
}

// A poster that is not an image still gives a preview, only without a thumb, and the clip stays
// Ready.
TEST_F(ReadyClip, AnUndecodablePosterLeavesTheClipReadyWithoutAThumb) {
  test::EngineFixture& f = fixture;
  write_file(f.paths().clips_dir / "c.jpg", {'n', 'o', 't'});
  capture_session(f.engine(), Mode::ClipReady);
  const EngineState after = f.copy_state();
  ASSERT_TRUE(after.preview.has_value());
  EXPECT_FALSE(after.preview->thumb.has_value());
  EXPECT_TRUE(std::holds_alternative<CaptureState::Ready>(after.capture.value));
}

// Once the clip is no longer Ready, ClipReady does nothing: no events, no toast, no preview.
TEST_F(ReadyClip, NothingHappensOnceTheClipIsGone) {
  test::EngineFixture& f = fixture;
  f.engine().lock_state()->capture = CaptureState{};
  capture_session(f.engine(), Mode::ClipReady);
  EXPECT_TRUE(f.shell.events().empty());
  EXPECT_TRUE(f.shell.toasts().empty());
  EXPECT_FALSE(f.copy_state().preview.has_value());
}

// With no Recording target, the recording is reported with kind "hourly".
TEST(CaptureJob, AnIdleCaptureRecordsAsHourly) {
  EngineState state = recording_state();
  state.capture = CaptureState{};
  test::EngineFixture f(state);
  f.capture = [&](const fs::path& folder, std::string_view base, std::uint16_t,
                  SelfieOption) -> Result<CaptureOutput> { return recorded(folder, base, true); };
  capture_session(f.engine(), Mode::RecordNow);
  ASSERT_FALSE(telemetry(f).empty());
  EXPECT_EQ(telemetry(f)[0], (Event{"recording_success", {{"kind", "hourly"}}}));
}

}  // namespace
}  // namespace velquist
