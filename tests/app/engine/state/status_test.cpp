/*
 * Tests that the engine's status snapshot turns state into the JSON the shell receives: the exact
 * fresh-install output, hidden secrets, clock skew, time-limited fields, capture states and UI
 * language. Each test builds an EngineFixture, edits its state under the engine lock, then reads
 * the JSON back through status_text. Other tests cover emit_status and invalid UTF-8, the
 * server-offset clock and region day boundary, account preference storage, and clip-folder
 * cleanup.
 */
#include "app/engine/state/status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "app/engine/account/account_prefs.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/schedule/service_clock.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

// Serialises a fresh snapshot. If serialisation fails, the test is marked failed with the error
// text and an empty string comes back, so later substring checks also fail.
std::string status_text(test::EngineFixture& f) {
  auto json = status_to_json(status_snapshot(f.engine()));
  EXPECT_TRUE(json) << json.error().full_text();
  return json.value_or("");
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The UI language is pinned to English so that "lang" and "app_name" match the expected text
// exactly.
TEST(StatusSnapshot, FreshInstallGolden) {
  ScopedUiLanguage en(UiLanguage::En);
  test::EngineFixture f;
  // Key order, nulls and defaults must match character for character, so any new or renamed status
  // field shows up here.
  EXPECT_EQ(
      status_text(f),
      R"({"settings":{"server_url":"https://service-address-not-yet-known.invalid","auto_post":true,)"
      R"("include_world":true,"xsoverlay":true,"hourly":true,"now":true,"auto_record":false,)"
      R"("selfie":false,"selfie_look_at_me":true,"osc_port":9000,"log_dir":null,"onboarded":false,)"
      R"("first_notified":false,"osc_hint_day":null,"osc_hint_dismissed":false,)"
      R"("first_capture_offered":false,"lang":null,"region_offset_min":null},"paired":false,)"
      R"("account":null,"pairing":null,"web_link_until":null,"osc_hint":false,)"
      R"("vrchat_running":false,"vrchat":{"user_id":null,"display_name":null,"world_id":null,)"
      R"("world_name":null,"quit":false},"moment":null,"capture":{"state":"idle"},"preview":null,)"
      R"("last_clip":null,"busy":false,"message":null,"message_warn":false,"error":null,)"
      R"("analytics":{"supported":true,"enabled":false,"consent":null,"id":null},)"
      R"("guest":{"supported":true,"is_guest":false,"trial":null,"queued":0},)"
      R"("clock":{"offset_ms":0,"skew_minutes":null},"lang":"en","app_name":"Velquist"})");
}

// Status JSON must never carry the token or the web-link secret. The check for "token" fails if
// any key or value contains that word.
TEST(StatusSnapshot, SignedInShowsPairedButNeverTheToken) {
  test::EngineFixture f;
  {
    EngineLock s = f.engine().lock_state();
    s->settings.token = "very-secret-token";
    s->of_account.web_link_secret = "pass phrase words";
    s->of_account.account = MeUser{"u1", "名前", "vrc", true};
    s->of_account.trial = Trial{3, 1, 2};
    s->of_account.analytics_id = "aid";
    s->of_account.consent = false;
    // The guest "queued" count comes from the size of trial_clips, so two empty entries give
    // "queued":2.
    s->trial_clips.resize(2);
  }
  const std::string text = status_text(f);
  EXPECT_TRUE(has(text, R"("paired":true)"));
  EXPECT_FALSE(has(text, "very-secret-token"));
  EXPECT_FALSE(has(text, "token"));
  EXPECT_FALSE(has(text, "pass phrase"));
  EXPECT_TRUE(has(text, R"("account":{"id":"u1","display_name":"名前","vrc_display_name":"vrc","is_guest":true})"));
  // Even with consent false, an analytics id present yields "enabled":true.
  EXPECT_TRUE(has(text, R"("analytics":{"supported":true,"enabled":true,"consent":false,"id":"aid"})"));
  EXPECT_TRUE(has(text, R"("guest":{"supported":true,"is_guest":true,"trial":{"limit":3,"used":1,"remaining":2},"queued":2})"));
}

// Skew stays null up to two minutes of absolute offset and is otherwise rounded to the nearest
// minute, half away from zero: 120001 ms gives 2, 150000 gives 3 and -149999 gives 2. The int64
// minimum yields a positive value, 2^63/60000 rounded up, with no overflow.
TEST(StatusSnapshot, ClockSkewAndMedian) {
  const struct {
    std::int64_t offset;
    std::optional<std::int64_t> skew;
  } cases[] = {{-120'000, std::nullopt}, {120'000, std::nullopt}, {120'001, 2},
               {150'000, 3},             {-149'999, 2},          {-150'000, 3},
               {std::numeric_limits<std::int64_t>::min(), 153'722'867'280'913}};
  for (const auto& c : cases) EXPECT_EQ(clock_skew_minutes(c.offset), c.skew) << c.offset;

  test::EngineFixture f;
  // The offset is the median sample: sorted, these are -500000, 10, 200000, 200000, 300000, so
  // 200000 ms, which gives a skew of 3 minutes.
  f.engine().lock_state()->of_server.clock_samples = {-500'000, 200'000, 200'000, 10, 300'000};
  EXPECT_TRUE(has(status_text(f), R"("clock":{"offset_ms":200000,"skew_minutes":3})"));
}

TEST(StatusSnapshot, WebLinkUntilOnlyWhileInTheFuture) {
  test::EngineFixture f;
  const std::uint64_t now = f.clock.now_unix_ms();
  // A link that expires at exactly now is already reported as null. Only a time strictly in the
  // future is shown.
  f.engine().lock_state()->of_account.web_link_until = now;
  EXPECT_TRUE(has(status_text(f), R"("web_link_until":null)"));
  f.engine().lock_state()->of_account.web_link_until = now + 1;
  EXPECT_TRUE(has(status_text(f), "\"web_link_until\":" + std::to_string(now + 1)));
}

TEST(StatusSnapshot, OscHintOnlyForTodaysHintDay) {
  test::EngineFixture f;
  const std::string today = hint_day_number(f.engine());
  const std::string yesterday = std::to_string(std::stoll(today) - 1);
  // The hint is shown only when selfie is on, the hint is not dismissed and the stored day equals
  // today's hint day. Each row breaks one of these conditions.
  const struct {
    bool selfie;
    bool dismissed;
    std::optional<std::string> day;
    bool hint;
  } cases[] = {{true, false, today, true},
               {false, false, today, false},
               {true, true, today, false},
               {true, false, yesterday, false},
               {true, false, std::nullopt, false}};
  for (const auto& c : cases) {
    {
      EngineLock s = f.engine().lock_state();
      s->settings.selfie = c.selfie;
      s->settings.osc_hint_dismissed = c.dismissed;
      s->settings.osc_hint_day = c.day;
    }
    EXPECT_EQ(status_snapshot(f.engine()).osc_hint, c.hint);
  }
}

TEST(StatusSnapshot, CaptureMomentAndLanguage) {
  ScopedUiLanguage ko(UiLanguage::Ko);
  test::EngineFixture f;
  const CaptureTarget target{"2026-01-01", "12", SlotKind::Hourly, 5, std::nullopt, true};
  const std::string target_json =
      R"({"day":"2026-01-01","slot":"12","kind":"hourly","deadline":5,"window_end":null,"first":true})";
  // Armed and Recording serialise just the state and the target. Ready also adds the clip paths
  // and null selfie fields.
  f.engine().lock_state()->capture.value = CaptureState::Armed{target};
  EXPECT_TRUE(has(status_text(f), R"("capture":{"state":"armed","target":)" + target_json + "}"));
  f.engine().lock_state()->capture.value = CaptureState::Recording{target};
  EXPECT_TRUE(has(status_text(f), R"("capture":{"state":"recording","target":)" + target_json + "}"));
  f.engine().lock_state()->capture.value = CaptureState::Ready{{target, "/c/v.mp4", "/c/p.jpg"}};
  EXPECT_TRUE(has(status_text(f), R"("capture":{"state":"ready","target":)" + target_json +
                                      R"(,"video":"/c/v.mp4","poster":"/c/p.jpg","selfie_video":null,"selfie_poster":null})"));

  Moment moment;
  moment.day = "2026-01-01";
  moment.now.slot = "now";
  // The raw window has a duplicate key and a trailing-zero number. The expected output repeats it
  // byte for byte, so RawJson is written out as given and not parsed again.
  moment.now_window = RawJson{R"({"b":[1,2.50],"a":null,"b":3})"};
  f.engine().lock_state()->of_account.moment = moment;
  const std::string text = status_text(f);
  EXPECT_TRUE(has(text, R"("now_window":{"b":[1,2.50],"a":null,"b":3},"locale":null})")) << text;
  EXPECT_TRUE(has(text, R"("lang":"ko","app_name":"Velquist"})"));

  // Switching the language while the fixture is alive changes both "lang" and the localised
  // "app_name" in the next snapshot.
  ScopedUiLanguage ja(UiLanguage::Ja);
  EXPECT_TRUE(has(status_text(f), R"("lang":"ja","app_name":"ベルキス"})"));
}

// A Ready clip path with an invalid UTF-8 byte makes emit_status send no event at all. Going back
// to Idle then emits one status, so one failed emit does not block later ones.
TEST(EmitStatus, AClipPathThatIsNotUtf8SendsNothingForThatChange) {
  test::EngineFixture f;
  f.engine().lock_state()->capture.value =
      CaptureState::Ready{{{"d", "s", SlotKind::Now}, "/c/\xff.mp4", "/c/p.jpg"}};
  emit_status(f.engine());
  EXPECT_TRUE(f.shell.events().empty());
  f.engine().lock_state()->capture.value = CaptureState::Idle{};
  emit_status(f.engine());
  EXPECT_EQ(f.shell.statuses().size(), 1u);
}

// Free text is repaired rather than dropped: each invalid byte, and the truncated two-byte
// sequence at the end of the name, becomes one U+FFFD.
TEST(EmitStatus, ATextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  test::EngineFixture f;
  {
    EngineLock state = f.engine().lock_state();
    state->of_account.message = std::string("bad \xff\xfe text");
    state->of_account.account = MeUser{"u", "A\xc3", std::nullopt, false};
  }
  emit_status(f.engine());
  ASSERT_EQ(f.shell.statuses().size(), 1u);
  const std::string text = f.shell.statuses()[0];
  EXPECT_TRUE(has(text, "\"message\":\"bad \uFFFD\uFFFD text\"")) << text;
  EXPECT_TRUE(has(text, "\"display_name\":\"A\uFFFD\"")) << text;
}

TEST(ServiceClock, EngineTimesUseTheMedianOffsetAndRegion) {
  test::EngineFixture f;
  f.clock.set_wall_ms(1'767'297'599'999 - 1'000);
  // The median of these samples is 1000 ms, so the server time is the wall time plus 1000. One
  // more millisecond crosses into the next day under the default region, and setting the region
  // offset to 0 moves that boundary back.
  f.engine().lock_state()->of_server.clock_samples = {1'000, 1'000, 5'000'000};
  EXPECT_EQ(server_now_ms(f.engine()), 1'767'297'599'999u);
  EXPECT_EQ(current_day(f.engine()), "2026-01-01");
  f.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(current_day(f.engine()), "2026-01-02");
  f.engine().lock_state()->settings.region_offset_min = 0;
  EXPECT_EQ(current_day(f.engine()), "2026-01-01");

  // A negative offset larger than the wall time makes the server time 0 instead of wrapping around
  // in the unsigned result.
  f.engine().lock_state()->of_server.clock_samples = {-5'000};
  f.clock.set_wall_ms(3'000);
  EXPECT_EQ(server_now_ms(f.engine()), 0u);
}

TEST(AccountPrefs, StoresWhatChangedAndSwitchesTheLanguageOnce) {
  ScopedUiLanguage en(UiLanguage::En);
  ::unsetenv("VELQUIST_LANG");
  test::EngineFixture f;
  const auto apply = [&](std::optional<std::string> locale, std::optional<std::int32_t> region) {
    // store_account_prefs reports whether settings changed, and apply_account_prefs uses that flag
    // to decide whether to persist, switch the language and emit.
    const bool changed = store_account_prefs(f.engine().lock_state()->settings, locale, region);
    apply_account_prefs(f.engine(), changed);
  };
  apply(std::string("ja-JP"), -300);
  EngineState s = f.copy_state();
  EXPECT_EQ(s.settings.lang, std::optional<std::string>("ja-JP"));
  EXPECT_EQ(s.settings.region_offset_min, std::optional<std::int32_t>(-300));
  EXPECT_TRUE(std::filesystem::exists(f.paths().settings_path));
  EXPECT_EQ(current_ui_language(), UiLanguage::Ja);
  EXPECT_EQ(f.shell.languages(), std::vector<UiLanguage>{UiLanguage::Ja});
  EXPECT_EQ(f.shell.statuses().size(), 1u);

  // Unrecognised locales and unchanged values change nothing and emit nothing.
  std::filesystem::remove(f.paths().settings_path);
  apply(std::string("fr"), -300);
  apply(std::string("ja-JP"), std::nullopt);
  EXPECT_EQ(f.copy_state().settings.lang, std::optional<std::string>("ja-JP"));
  EXPECT_FALSE(std::filesystem::exists(f.paths().settings_path));
  EXPECT_EQ(f.shell.statuses().size(), 1u);
}

TEST(CleanOldClipFiles, RemovesLastFolderAndFilesADayOld) {
  namespace fs = std::filesystem;
  const fs::path clips = test::make_temp_dir("clips");
  // Each fixture file gets a chosen age by moving its modification time back.
  const auto make = [&](const fs::path& p, std::chrono::hours age) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  };
  // The "last" folder is new, but it is removed anyway.
  make(clips / "last" / "last.mp4", std::chrono::hours(0));
  make(clips / "clip-1765800000001.mp4", std::chrono::hours(25));
  make(clips / "clip-1765800000001-selfie.jpg", std::chrono::hours(24 * 3));
  // A top-level file under a day old survives, while the 25-hour one is removed. The 48-hour file
  // inside a subfolder and the symlink to that folder are both left alone.
  make(clips / "clip-1765800000002.mp4", std::chrono::hours(23));
  make(clips / "dir" / "clip-1765800000003.mp4", std::chrono::hours(48));
  fs::create_symlink(clips / "dir", clips / "link");
  fs::last_write_time(clips / "dir", fs::file_time_type::clock::now() - std::chrono::hours(48));

  testing::internal::CaptureStderr();
  clean_old_clip_files(clips);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "古い一時ファイルを 2 個消しました\n");
  EXPECT_FALSE(fs::exists(clips / "last"));
  EXPECT_FALSE(fs::exists(clips / "clip-1765800000001.mp4"));
  EXPECT_TRUE(fs::exists(clips / "clip-1765800000002.mp4"));
  EXPECT_TRUE(fs::exists(clips / "dir" / "clip-1765800000003.mp4"));
  EXPECT_TRUE(fs::is_symlink(clips / "link"));

  testing::internal::CaptureStderr();
  // A clip folder that does not exist is neither an error nor a reason to log anything.
  clean_old_clip_files(clips / "missing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velquist
