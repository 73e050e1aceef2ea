#include "app/engine/posting/post_ready_clip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/messages.h"
#include "base/ui_language.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

constexpr const char* kToday = "2026-01-01";  // the fake clock's service day

std::string msg(int id) {
  // Ids are cast to a byte, so only ids 0–255 can be looked up this way.
  return std::string(message_text(UiLanguage::En, MessageId{static_cast<std::uint8_t>(id)}));
}

// seq, has_selfie, osc_missed, first; all zero when there is no last clip.
std::tuple<std::uint64_t, bool, bool, bool> last_clip_fields(const std::optional<LastClip>& c) {
  if (!c) return {};
  return {c->seq, c->has_selfie, c->osc_missed, c->first};
}

// Sorted so comparisons do not depend on directory order; a missing folder gives an empty list.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

class PostReadyClipTest : public ::testing::Test {
 protected:
  PostReadyClipTest() {
    auto state = f.engine().lock_state();
    state->settings.server_url = server.url();
    state->settings.token = "tok-1";
    state->of_account.account = MeUser{"u1", "N", std::nullopt, false};
    state->of_account.me_loaded = true;
    state->of_account.analytics_id = "a1";
    state->of_account.consent = true;
    state->vrchat.world_id = "wrld_1";
    state->vrchat.world_name = "Home";
  }

  // Makes a clip Ready whose files lie in `dir` (the clips folder unless told otherwise).
  CapturedClip make_ready(std::string name, CaptureTarget target, bool selfie = false,
                          std::optional<fs::path> dir = std::nullopt) {
    // Each clip's video holds its own name as text, so a test can later read a kept file and tell
    // which clip it came from. The poster is PNG data under a ".jpg" name.
    const fs::path folder = dir.value_or(f.paths().clips_dir);
    fs::create_directories(folder);
    CapturedClip clip{std::move(target), folder / (name + ".mp4"), folder / (name + ".jpg")};
    std::ofstream(clip.video) << name;
    test::write_bytes(clip.poster, test::make_png({.rows = {200, 10, 10}}));
    if (selfie) {
      clip.selfie_video = folder / (name + "-selfie.mp4");
      clip.selfie_poster = folder / (name + "-selfie.jpg");
      std::ofstream(*clip.selfie_video) << "selfie of " << name;
      test::write_bytes(*clip.selfie_poster, test::make_png({.rows = {1, 2, 3}}));
    }
    auto state = f.engine().lock_state();
    // Setting the preview as well lets tests check that a finished post clears it and a failed one
    // keeps it.
    state->capture.value = CaptureState::Ready{clip};
    state->preview = ClipPreview{"data:image/jpeg;base64,AA"};
    return clip;
  }

  static CaptureTarget hourly(std::string slot = "h13", std::string day = kToday) {
    // Only day, slot and kind are given; the target's later fields (two optional times and the
    // `first` flag) keep their defaults.
    return {std::move(day), std::move(slot), SlotKind::Hourly};
  }

  bool is_ready() { return std::holds_alternative<CaptureState::Ready>(f.copy_state().capture.value); }

  std::vector<std::string> telemetry() {
    std::vector<std::string> out;
    for (const auto& e : f.copy_state().of_account.telemetry_outbox) out.push_back(e.name);
    return out;
  }
  nlohmann::json telemetry_params(std::size_t i) {
    nlohmann::json params = f.copy_state().of_account.telemetry_outbox.at(i).params;
    // `app_version` is dropped so expected params don't depend on the build.
    params.erase("app_version");
    return params;
  }

  void become_guest_with_trial_used_up() {
    auto state = f.engine().lock_state();
    state->of_account.account->is_guest = true;
    // Trial values are limit, used and remaining, matching the `/api/me` body used further down,
    // so remaining is 0.
    state->of_account.trial = Trial{3, 3, 0};
  }

  ScopedUiLanguage english{UiLanguage::En};
  test::StandInService server;
  test::EngineFixture f;
};

// Posted, already posted and slot closed end the clip: state leaves Ready, the preview goes and
// the poster file is gone. Not started, a server error and no connection keep the clip Ready for
// another try. Every failure logs `upload_fail` with a reason taken from the body's code, or
// "network" when nothing was reached.
TEST_F(PostReadyClipTest, EveryAnswerLeadsToItsState) {
  const struct {
    const char* what;
    std::optional<test::Reply> reply;  // none: the server cannot be reached
    bool stays_ready;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::vector<std::string> telemetry;
    std::optional<std::string> reason;
  } cases[] = {
      {"posted", test::Reply::json("{}", 201), false, msg(25), std::nullopt, {"upload_success"},
       std::nullopt},
      {"already posted", test::Reply::json(R"({"error":"already_posted"})", 409), false, msg(57),
       std::nullopt, {"upload_fail"}, "already_posted"},
      {"slot closed", test::Reply::json(R"({"error":"slot_closed"})", 409), false, std::nullopt,
       msg(58), {"upload_fail"}, "slot_closed"},
      {"not started", test::Reply::json(R"({"error":"not_started"})", 409), true, std::nullopt,
       msg(59), {"upload_fail"}, "not_started"},
      {"server error", test::Reply::json(R"({"error":"invalid_video"})", 500), true, std::nullopt,
       "Server error (500 Internal Server Error): {\"error\":\"invalid_video\"}. " + msg(61).substr(5),
       {"upload_fail"}, "invalid_video"},
      {"no connection", std::nullopt, true, std::nullopt, std::nullopt, {"upload_fail"},
       "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto state = f.engine().lock_state();
      state->of_account.telemetry_outbox.clear();
      state->of_account.message.reset();
      state->of_account.error.reset();
      state->settings.server_url = c.reply ? server.url() : test::closed_port_url();
    }
    if (c.reply) server.on("POST", "/api/clips", *c.reply);
    const CapturedClip clip = make_ready("clip-1", hourly());
    const std::size_t requests = server.requests().size();

    post_ready_clip(f.engine());

    const EngineState s = f.copy_state();
    EXPECT_EQ(server.requests().size(), requests + (c.reply ? 1 : 0));
    EXPECT_EQ(is_ready(), c.stays_ready);
    EXPECT_EQ(s.preview.has_value(), c.stays_ready);
    // The poster exists afterwards only when the clip stays Ready; once a post is finished the
    // clip's files are removed or moved.
    EXPECT_EQ(fs::exists(clip.poster), c.stays_ready);
    EXPECT_FALSE(s.busy);
    if (c.message) {
      EXPECT_EQ(s.of_account.message, c.message);
    }
    if (c.error) {
      EXPECT_EQ(s.of_account.error, c.error);
    }
    if (!c.reply) {
      // Only a fragment is checked here because the transport error's own text follows message 69.
      EXPECT_THAT(s.of_account.error.value_or(""), HasSubstr(msg(69)));
    }
    EXPECT_EQ(telemetry(), c.telemetry);
    if (c.reason) {
      EXPECT_EQ(telemetry_params(0),
                (nlohmann::json{{"kind", "hourly"}, {"reason", *c.reason}}));
    }
    // The moment refresh follows every answer.
    EXPECT_EQ(f.runtime.pending(), 1u);
    // `vrchat_running` is set before the queued task runs; the test then expects its request to be
    // `/api/moment`.
    f.engine().lock_state()->vrchat_running = true;
    f.runtime.run_all();
    if (c.reply) {
      EXPECT_EQ(server.requests().back().path, "/api/moment");
    }
  }
}

TEST_F(PostReadyClipTest, RequestCarriesTheSlotAndTheWorldWhenIncluded) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  for (bool include : {true, false}) {
    f.engine().lock_state()->settings.include_world = include;
    // This target has kind Now and `first` true, so a `first` part goes out, but there is no
    // `recorded_at` part for a Ready clip.
    make_ready("clip-" + std::to_string(include), {kToday, "now", SlotKind::Now, {}, {}, true});
    post_ready_clip(f.engine());
    std::vector<std::string> names;
    const auto sent = server.requests().back();
    for (const auto& p : sent.parts) names.push_back(p.name);
    if (include) {
      EXPECT_THAT(names, ElementsAre("slot", "day", "main", "sub", "first", "poster_tint",
                                     "world_id", "world_name"));
    } else {
      EXPECT_THAT(names, ElementsAre("slot", "day", "main", "sub", "first", "poster_tint"));
    }
  }
}

TEST_F(PostReadyClipTest, PostedClipIsKeptAsTheLastClip) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  const CapturedClip first = make_ready("clip-1", {kToday, "now", SlotKind::Now, {}, {}, true}, true);
  post_ready_clip(f.engine());

  // A posted clip inside the clips folder is kept as `last/last.mp4`, plus `last-selfie.mp4` when
  // there is a selfie. Posters are not kept, and nothing else remains in the clips folder.
  const fs::path last = f.paths().clips_dir / "last";
  EXPECT_THAT(files_in(last), ElementsAre("last-selfie.mp4", "last.mp4"));
  EXPECT_THAT(files_in(f.paths().clips_dir), ElementsAre("last"));
  std::ifstream kept(last / "last.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "clip-1");
  EngineState s = f.copy_state();
  // Fields are seq, has_selfie, osc_missed and first; seq starts at 1 for the first kept clip.
  EXPECT_EQ(last_clip_fields(s.of_account.last_clip), std::tuple(1u, true, false, true));
  EXPECT_EQ(s.of_account.message, msg(24));
  EXPECT_THAT(f.shell.toasts(), ElementsAre(std::pair{msg(23), msg(24)}));
  // `first_capture_done` follows `upload_success` only because the target was marked first.
  EXPECT_THAT(telemetry(), ElementsAre("upload_success", "first_capture_done"));
  EXPECT_EQ(telemetry_params(0),
            (nlohmann::json{{"kind", "now"}, {"has_selfie", true}, {"late", false}}));
  EXPECT_EQ(telemetry_params(1), (nlohmann::json{{"has_selfie", true}}));

  // The next post replaces it; a missed OSC switch shows when no selfie came along, and the
  // selfie's failure turns the notice into a warning.
  {
    auto state = f.engine().lock_state();
    state->pending_osc_missed = true;
    state->selfie_failed = true;
  }
  make_ready("clip-2", hourly());
  post_ready_clip(f.engine());
  s = f.copy_state();
  // The old selfie copy is removed rather than left next to a selfie-less clip.
  EXPECT_THAT(files_in(last), ElementsAre("last.mp4"));
  EXPECT_EQ(last_clip_fields(s.of_account.last_clip), std::tuple(2u, false, true, false));
  // The pending missed-OSC flag is consumed into the new last clip.
  EXPECT_FALSE(s.pending_osc_missed);
  EXPECT_EQ(s.of_account.message, "Added to today's log. The selfie could not be captured");
  EXPECT_TRUE(s.of_account.message_warn);
}

TEST_F(PostReadyClipTest, LateMeansTheServiceClockReachedTheWindowEnd) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  const std::uint64_t now = f.clock.now_unix_ms();
  const struct {
    std::optional<std::uint64_t> window_end;
    bool late;
  } cases[] = {{std::nullopt, false}, {now, true}, {now + 1, false}, {now - 1, true}};
  for (const auto& c : cases) {
    f.engine().lock_state()->of_account.telemetry_outbox.clear();
    // The fourth target field (now + 99) plays no part in lateness; only the fifth, the window
    // end, is compared.
    make_ready("clip", {kToday, "h13", SlotKind::Hourly, now + 99, c.window_end});
    post_ready_clip(f.engine());
    EXPECT_EQ(telemetry_params(0)["late"], c.late) << c.window_end.value_or(0);
  }
}

// Files outside the clips folder are uploaded but not moved to `last` or deleted: the failure to
// keep them is logged to stderr, `clip_seq` stays 0, and all four files remain.
TEST_F(PostReadyClipTest, ClipOutsideTheClipsFolderIsPostedButNotKept) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  const fs::path outside = test::make_temp_dir("outside");
  const CapturedClip clip = make_ready("clip-1", hourly(), true, outside);
  ::testing::internal::CaptureStderr();
  post_ready_clip(f.engine());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The logged line is checked word for word, newline included.
  EXPECT_THAT(err, HasSubstr("直前の 1 本を取っておけませんでした: 作業フォルダの外のファイルは取っておけません\n"));
  const EngineState s = f.copy_state();
  EXPECT_FALSE(s.of_account.last_clip);
  EXPECT_EQ(s.clip_seq, 0u);
  EXPECT_FALSE(is_ready());
  EXPECT_EQ(s.of_account.message, msg(25));
  EXPECT_EQ(files_in(outside).size(), 4u);
}

// A guest with no trial clips left sends nothing. Today's clip's four files move into the trial
// folder, renamed "<day>-<slot>-<name>" with their suffixes. A queue entry is saved to disk with
// the clock's time and the current world, and a toast is shown once, with that day recorded as the
// notice day.
TEST_F(PostReadyClipTest, GuestWithoutTrialClipsQueuesTodaysClipsOnThisPc) {
  become_guest_with_trial_used_up();
  const CapturedClip clip = make_ready("clip-17", hourly(), true);
  post_ready_clip(f.engine());

  EXPECT_TRUE(server.requests().empty());
  EXPECT_THAT(files_in(f.paths().trial_dir),
              ElementsAre("2026-01-01-h13-clip-17-selfie.jpg", "2026-01-01-h13-clip-17-selfie.mp4",
                          "2026-01-01-h13-clip-17.jpg", "2026-01-01-h13-clip-17.mp4"));
  EXPECT_THAT(files_in(f.paths().clips_dir), ElementsAre());
  EngineState s = f.copy_state();
  ASSERT_EQ(s.trial_clips.size(), 1u);
  const QueuedClip& queued = s.trial_clips[0];
  EXPECT_EQ(queued.video, f.paths().trial_dir / "2026-01-01-h13-clip-17.mp4");
  EXPECT_EQ(queued.selfie_poster, f.paths().trial_dir / "2026-01-01-h13-clip-17-selfie.jpg");
  EXPECT_EQ(queued.recorded_at, f.clock.now_unix_ms());
  EXPECT_EQ(queued.world_id, "wrld_1");
  EXPECT_EQ(queued.world_name, "Home");
  EXPECT_FALSE(is_ready());
  EXPECT_FALSE(s.preview);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.of_account.message, msg(29));
  EXPECT_EQ(s.of_account.trial_notice_day, kToday);
  EXPECT_TRUE(fs::exists(f.paths().trial_queue_path));
  EXPECT_THAT(f.shell.toasts(), ElementsAre(std::pair{msg(27), msg(28)}));
  EXPECT_THAT(telemetry(), ElementsAre("trial_limit_reached"));

  // A second clip for the same slot replaces the first; the toast waits for the next day.
  const CapturedClip second = make_ready("clip-18", hourly());
  // Same day and slot, so the entry and its files are replaced. The first clip's selfie files go
  // too, since the new clip has none, and neither the toast nor the telemetry repeats.
  post_ready_clip(f.engine());
  s = f.copy_state();
  ASSERT_EQ(s.trial_clips.size(), 1u);
  EXPECT_EQ(s.trial_clips[0].video, f.paths().trial_dir / "2026-01-01-h13-clip-18.mp4");
  EXPECT_THAT(files_in(f.paths().trial_dir),
              ElementsAre("2026-01-01-h13-clip-18.jpg", "2026-01-01-h13-clip-18.mp4"));
  EXPECT_EQ(f.shell.toasts().size(), 1u);
  EXPECT_THAT(telemetry(), ElementsAre("trial_limit_reached"));
  EXPECT_EQ(s.of_account.message, msg(29));
  EXPECT_TRUE(server.requests().empty());
}

// A queued clip of a day other than the service day cannot be posted later, so it is deleted with
// a warning message and no toast.
TEST_F(PostReadyClipTest, GuestClipOfAnotherDayIsDiscarded) {
  become_guest_with_trial_used_up();
  const CapturedClip clip = make_ready("clip-1", hourly("h13", "2025-12-31"));
  post_ready_clip(f.engine());
  const EngineState s = f.copy_state();
  EXPECT_FALSE(is_ready());
  EXPECT_FALSE(fs::exists(clip.video));
  EXPECT_TRUE(s.trial_clips.empty());
  EXPECT_EQ(s.of_account.message, msg(30));
  EXPECT_TRUE(s.of_account.message_warn);
  EXPECT_TRUE(f.shell.toasts().empty());
}

TEST_F(PostReadyClipTest, FailedMoveIntoTheQueueLeavesTheClipWhereItWas) {
  become_guest_with_trial_used_up();
  const CapturedClip clip = make_ready("clip-1", hourly(), true);
  // The video moves first, so this failure also checks that the moved video is put back, leaving
  // nothing in the trial folder.
  fs::remove(clip.poster);  // the second of the four moves fails
  post_ready_clip(f.engine());
  const EngineState s = f.copy_state();
  EXPECT_TRUE(is_ready());
  EXPECT_TRUE(fs::exists(clip.video));
  EXPECT_TRUE(fs::exists(*clip.selfie_video));
  EXPECT_THAT(files_in(f.paths().trial_dir), ElementsAre());
  EXPECT_TRUE(s.trial_clips.empty());
  EXPECT_THAT(s.of_account.error.value_or(""),
              HasSubstr("ファイルを移せませんでした: " + clip.poster.string()));
  EXPECT_FALSE(s.busy);
}

// A queue folder that is a link to a folder of the user's is not the tool's: a file of the
// user's under the copy's name is neither replaced nor queued, and the clip stays Ready.
TEST_F(PostReadyClipTest, ALinkedQueueFolderTakesNoClip) {
  become_guest_with_trial_used_up();
  const fs::path user = test::make_temp_dir("user");
  std::ofstream(user / "2026-01-01-h13-clip-1.mp4") << "mine";
  fs::create_directories(f.paths().trial_dir.parent_path());
  // The trial folder path is made a symlink to the user's folder, which already holds a file under
  // the name the clip would get.
  fs::create_directory_symlink(user, f.paths().trial_dir);
  const CapturedClip clip = make_ready("clip-1", hourly());
  post_ready_clip(f.engine());
  const EngineState s = f.copy_state();
  EXPECT_TRUE(is_ready());
  EXPECT_TRUE(fs::exists(clip.video));
  EXPECT_TRUE(s.trial_clips.empty());
  EXPECT_THAT(files_in(user), ElementsAre("2026-01-01-h13-clip-1.mp4"));
  EXPECT_EQ(test::file_contents(user / "2026-01-01-h13-clip-1.mp4"), "mine");
  // Only a fragment of the error text is checked.
  EXPECT_THAT(s.of_account.error.value_or(""), HasSubstr("(trial_queue) を使えません: リンクです"));
  EXPECT_FALSE(s.busy);
}

// A guest's successful post queues two tasks, the moment refresh and an account refresh. Running
// both leaves `/api/me` as the last request, and its trial figures are stored.
TEST_F(PostReadyClipTest, AGuestsPostRefreshesTheAccount) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  server.on("GET", "/api/me", test::Reply::json(R"({"user":{"id":"u1","display_name":"N","is_guest":true},"trial":{"limit":3,"used":3,"remaining":0}})"));
  f.engine().lock_state()->of_account.account->is_guest = true;
  make_ready("clip-1", hourly());
  post_ready_clip(f.engine());
  EXPECT_EQ(f.runtime.pending(), 2u);
  f.runtime.run_all();
  EXPECT_EQ(server.requests().back().path, "/api/me");
  EXPECT_EQ(f.copy_state().of_account.trial, (Trial{3, 3, 0}));
}

TEST_F(PostReadyClipTest, NothingHappensUnlessAClipIsReady) {
  // Idle, Armed and Recording are each tried; none of them shows a status, logs telemetry, queues
  // a task or contacts the server.
  for (CaptureState state : {CaptureState{}, CaptureState{CaptureState::Armed{hourly()}},
                             CaptureState{CaptureState::Recording{hourly()}}}) {
    f.engine().lock_state()->capture = state;
    post_ready_clip(f.engine());
  }
  EXPECT_TRUE(f.shell.statuses().empty());
  EXPECT_TRUE(telemetry().empty());
  EXPECT_EQ(f.runtime.pending(), 0u);
  EXPECT_EQ(server.connection_count(), 0);
}

TEST_F(PostReadyClipTest, TwoPostsAtOnceSendOneRequest) {
  // The 200 ms delay keeps the first upload open long enough for the second call to see `busy`.
  server.on("POST", "/api/clips", test::Reply::json("{}", 201).after(200ms));
  make_ready("clip-1", hourly());
  std::thread first([&] { post_ready_clip(f.engine()); });
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  post_ready_clip(f.engine());  // sees `busy` and leaves
  first.join();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(f.copy_state().of_account.last_clip->seq, 1u);
  // Only the first call queued its refresh task.
  EXPECT_EQ(f.runtime.pending(), 1u);
}

TEST_F(PostReadyClipTest, NewerClipRecordedDuringTheUploadStaysReady) {
  CapturedClip newer;
  // The handler runs while the first upload is in flight and makes a newer clip Ready, as a
  // recording finishing mid-upload would.
  server.on("POST", "/api/clips", [&](const test::RecordedRequest&) {
    newer = make_ready("clip-2", hourly("h14"));
    return test::Reply::json("{}", 201);
  });
  make_ready("clip-1", hourly());
  post_ready_clip(f.engine());
  const EngineState s = f.copy_state();
  const auto* ready = std::get_if<CaptureState::Ready>(&s.capture.value);
  ASSERT_NE(ready, nullptr);
  // Finishing the first post clears state only if it still holds that clip, so the newer clip, its
  // preview and its file survive while the posted one becomes last clip 1.
  EXPECT_EQ(ready->clip, newer);
  EXPECT_TRUE(s.preview);
  EXPECT_TRUE(fs::exists(newer.video));
  EXPECT_EQ(s.of_account.last_clip->seq, 1u);
}

}  // namespace
}  // namespace velquist
