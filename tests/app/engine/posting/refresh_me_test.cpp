#include "app/engine/posting/refresh_me.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "app/engine/account/account_prefs.h"
#include "base/ui_language.h"
#include "core/service/trial_queue.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Clips queued under this day are the ones refresh_me posts; the tests use 2025-12-31 as the other
// day, whose clips are dropped instead.
constexpr const char* kToday = "2026-01-01";  // the fake clock's service day
// Signed-up reply with no prefs; the language test splices extra fields in just before its final
// closing brace.
constexpr const char* kSignedUp =
    R"({"user":{"id":"u1","display_name":"N","is_guest":false},"analytics_id":"a1",)"
    R"("analytics_consent":true})";
// Guest reply whose trial is used up (limit 3, used 3, remaining 0); with it refresh_me stores the
// account but posts nothing.
constexpr const char* kGuest =
    R"({"user":{"id":"u1","display_name":"N","is_guest":true},"analytics_id":"a1",)"
    R"("analytics_consent":true,"trial":{"limit":3,"used":3,"remaining":0}})";

// server is declared before f, so the engine fixture is destroyed first, while the service it
// points at still exists.
class RefreshMeTest : public ::testing::Test {
 protected:
  // Every test starts signed in as tok-1, which is why requests carry the header Bearer tok-1.
  RefreshMeTest() {
    auto state = f.engine().lock_state();
    state->settings.server_url = server.url();
    state->settings.token = "tok-1";
  }

  // A queued clip whose files lie in the guest queue's folder; the video holds `slot`.
  QueuedClip queue_clip(std::string day, std::string slot, std::uint64_t recorded_at) {
    const fs::path dir = f.paths().trial_dir;
    fs::create_directories(dir);
    // The file stem joins day and slot, e.g. day 2026-01-01 and slot h11 give 2026-01-01-h11.mp4
    // and 2026-01-01-h11.png.
    const std::string stem = day + "-" + slot;
    // The video's bytes are its slot name, so each clip's file content differs.
    std::ofstream(dir / (stem + ".mp4")) << slot;
    test::write_bytes(dir / (stem + ".png"), test::make_png({.rows = {9, 9, 9}}));
    // The four trailing optionals stay empty; recorded_at is what orders today's clips when they
    // are posted.
    QueuedClip clip{day,       slot, SlotKind::Hourly, recorded_at, dir / (stem + ".mp4"),
                    dir / (stem + ".png"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The clip is pushed straight into state, not written to the queue file; refresh_me works from
    // state.
    f.engine().lock_state()->trial_clips.push_back(clip);
    return clip;
  }

  // Slots in the queue's current order, read from a copy of state taken after the call.
  std::vector<std::string> queued_slots() {
    std::vector<std::string> out;
    for (const auto& c : f.copy_state().trial_clips) out.push_back(c.slot);
    return out;
  }

  // The slots of the clips posted so far, in order.
  std::vector<std::string> posted_slots() {
    std::vector<std::string> out;
    // Only requests to /api/clips count, and each carries one slot part, so there is one entry per
    // posted clip.
    for (const auto& r : server.requests()) {
      if (r.path != "/api/clips") continue;
      for (const auto& p : r.parts) {
        if (p.name == "slot") out.push_back(p.content);
      }
    }
    return out;
  }

  test::StandInService server;
  test::EngineFixture f;
};

// With the token reset, refresh_me returns before opening a connection, stamping last_me_at or
// sending a status.
TEST_F(RefreshMeTest, WithoutATokenNothingHappens) {
  f.engine().lock_state()->settings.token.reset();
  refresh_me(f.engine());
  EXPECT_EQ(server.connection_count(), 0);
  EXPECT_FALSE(f.copy_state().of_account.last_me_at);
  EXPECT_TRUE(f.shell.statuses().empty());
}

// A guest's reply is stored field by field, yet neither today's nor yesterday's clip is posted or
// dropped. A message set before the call survives.
TEST_F(RefreshMeTest, GuestReplyIsStoredAndNothingIsPosted) {
  server.on("GET", "/api/me", test::Reply::json(kGuest));
  queue_clip("2025-12-31", "h10", 1);
  queue_clip(kToday, "h11", 2);
  f.engine().lock_state()->of_account.message = "kept";

  refresh_me(f.engine());

  const EngineState s = f.copy_state();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok-1");
  // The third MeUser field is absent from the reply, so it stays unset; the last one is is_guest.
  EXPECT_EQ(s.of_account.account, (MeUser{"u1", "N", std::nullopt, true}));
  EXPECT_EQ(s.of_account.trial, (Trial{3, 3, 0}));
  EXPECT_EQ(s.of_account.analytics_id, "a1");
  EXPECT_EQ(s.of_account.consent, true);
  EXPECT_TRUE(s.of_account.me_loaded);
  EXPECT_EQ(s.of_account.last_me_at, f.clock.steady_now());
  EXPECT_EQ(s.of_account.message, "kept");
  EXPECT_THAT(queued_slots(), ElementsAre("h10", "h11"));
  // Only the account status is sent; a signed-up account whose queue is worked through gets a
  // second one.
  EXPECT_EQ(f.shell.statuses().size(), 1u);
}

// Cases: a prefs locale whose source is user sets settings.lang; source unset leaves lang empty
// and raises account_locale_unset; null prefs and absent prefs change neither.
TEST_F(RefreshMeTest, AccountLanguageIsAppliedUnlessUnset) {
  const struct {
    const char* prefs;
    std::optional<std::string> lang;
    bool locale_unset;
  } cases[] = {
      {R"(,"prefs":{"locale":"ko","source":"user"})", "ko", false},
      {R"(,"prefs":{"locale":"ko","source":"unset"})", std::nullopt, true},
      {R"(,"prefs":null)", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Each case starts from English and a fresh EngineFixture, so a language set by one case
    // cannot carry into the next.
    ScopedUiLanguage english(UiLanguage::En);
    test::EngineFixture g;
    {
      auto state = g.engine().lock_state();
      state->settings.server_url = server.url();
      state->settings.token = "tok-1";
    }
    // Inserts the fragment before the closing brace, e.g. the null case ends
    // ...,"analytics_consent":true,"prefs":null}; the empty case leaves kSignedUp unchanged.
    const std::string me = std::string(kSignedUp).insert(std::string(kSignedUp).size() - 1, c.prefs);
    server.on("GET", "/api/me", test::Reply::json(me));
    refresh_me(g.engine());
    const EngineState s = g.copy_state();
    // The reply text is printed with each failure, so the failing case can be told apart.
    EXPECT_TRUE(s.of_account.me_loaded) << me;
    EXPECT_EQ(s.settings.lang, c.lang) << me;
    EXPECT_EQ(s.of_account.account_locale_unset, c.locale_unset) << me;
  }
}

TEST_F(RefreshMeTest, FailuresAreShownAndA401SignsOut) {
  queue_clip(kToday, "h11", 2);
  server.on("GET", "/api/me", test::Reply::json("{}", 401));
  refresh_me(f.engine());
  EngineState s = f.copy_state();
  EXPECT_FALSE(s.settings.token);
  EXPECT_TRUE(s.of_account.error);
  EXPECT_FALSE(s.of_account.me_loaded);
  EXPECT_THAT(queued_slots(), ElementsAre("h11"));

  // Restores the token the 401 cleared; without one, refresh_me would do nothing.
  f.engine().lock_state()->settings.token = "tok-1";
  server.on("GET", "/api/me", test::Reply::json(R"({"user":{}})"));
  refresh_me(f.engine());
  s = f.copy_state();
  EXPECT_EQ(s.settings.token, "tok-1");
  // value_or lets the matcher run even when no error was set.
  EXPECT_THAT(s.of_account.error.value_or(""), HasSubstr("missing field `id`"));
  EXPECT_FALSE(s.of_account.account);
}

// Today's clips have recorded_at 5000, 3000 and 5000. Posting goes by recorded_at, so early (3000)
// is first. The tie between late and tie keeps queue order, giving early, late, tie.
TEST_F(RefreshMeTest, TodaysClipsArePostedOldestFirstAndOtherDaysDropped) {
  ScopedUiLanguage english(UiLanguage::En);
  server.on("GET", "/api/me", test::Reply::json(kSignedUp));
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  const QueuedClip old = queue_clip("2025-12-31", "h09", 1);
  queue_clip(kToday, "late", 5000);
  queue_clip(kToday, "early", 3000);
  queue_clip(kToday, "tie", 5000);

  refresh_me(f.engine());

  EXPECT_THAT(posted_slots(), ElementsAre("early", "late", "tie"));
  EXPECT_TRUE(queued_slots().empty());
  // The folder ends empty: every file of every clip is removed, whether the clip was posted or
  // dropped.
  EXPECT_TRUE(fs::is_empty(f.paths().trial_dir));
  EXPECT_FALSE(fs::exists(old.video));
  // The saved queue is empty as well.
  std::ifstream saved(f.paths().trial_queue_path);
  const std::string text((std::istreambuf_iterator<char>(saved)), {});
  // The saved queue holds an empty clips array, written with a space after the colon.
  EXPECT_THAT(text, HasSubstr("\"clips\": []"));

  const auto toasts = f.shell.toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].first, "Posted ✨");
  // The count in the notice is the number posted, 3; the dropped clip from yesterday is not
  // included.
  EXPECT_EQ(toasts[0].second, "Thanks for signing up. Posted the 3 clip(s) you captured today");
  const EngineState s = f.copy_state();
  EXPECT_EQ(s.of_account.message, toasts[0].second);
  EXPECT_FALSE(s.of_account.message_warn);
  EXPECT_FALSE(s.queue_upload_running);
}

// Both clips are today's with recorded_at 1, so they post as a then b. A case keeps only the clips
// its outcomes leave unsettled. already_posted, and slot_closed followed by a 201, leave nothing.
// trial_limit on the first post keeps both. not_started or a 500 on the second keeps b. A toast
// appears only when some clip was actually posted.
TEST_F(RefreshMeTest, OutcomesDecideWhichClipsLeaveTheQueue) {
  const struct {
    const char* what;
    std::vector<test::Reply> replies;
    std::vector<std::string> left;
    int toasts;
    bool diagnostic;
  } cases[] = {
      {"all already posted",
       {test::Reply::json(R"({"error":"already_posted"})", 409)}, {}, 0, false},
      {"slot closed, then posted",
       {test::Reply::json(R"({"error":"slot_closed"})", 409), test::Reply::json("{}", 201)},
       {}, 1, false},
      {"trial limit first", {test::Reply::json(R"({"error":"trial_limit"})", 403)},
       {"a", "b"}, 0, false},
      {"not started second",
       {test::Reply::json("{}", 201), test::Reply::json(R"({"error":"not_started"})", 409)},
       {"b"}, 1, false},
      {"server error second", {test::Reply::json("{}", 201), test::Reply::text(500, "boom")},
       {"b"}, 1, true},
  };
  for (const auto& c : cases) {
    test::EngineFixture g;
    {
      auto state = g.engine().lock_state();
      state->settings.server_url = server.url();
      state->settings.token = "tok-1";
    }
    server.on("GET", "/api/me", test::Reply::json(kSignedUp));
    server.on("POST", "/api/clips", c.replies);
    for (const char* slot : {"a", "b"}) {
      // The video file is named by the bare slot, and both clips name one p.png that is never
      // created.
      QueuedClip clip{kToday, slot, SlotKind::Hourly, 1, g.paths().trial_dir / slot,
                      g.paths().trial_dir / "p.png", std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt};
      fs::create_directories(g.paths().trial_dir);
      std::ofstream(clip.video) << slot;
      g.engine().lock_state()->trial_clips.push_back(clip);
    }
    ::testing::internal::CaptureStderr();
    refresh_me(g.engine());
    const std::string err = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> left;
    for (const auto& clip : g.copy_state().trial_clips) left.push_back(clip.slot);
    EXPECT_EQ(left, c.left) << c.what;
    for (const char* slot : {"a", "b"}) {
      // A slot's video file must exist exactly when the slot is still queued: settled clips lose
      // their files, kept ones keep them.
      const bool queued = std::ranges::find(c.left, slot) != c.left.end();
      EXPECT_EQ(fs::exists(g.paths().trial_dir / slot), queued) << c.what << " " << slot;
    }
    EXPECT_EQ(g.shell.toasts().size(), static_cast<std::size_t>(c.toasts)) << c.what;
    // Of all the cases, only the 500 prints the failure diagnostic; the 409 and 403 refusals print
    // nothing.
    EXPECT_EQ(err.find("取ってあった分の投稿に失敗: ") != std::string::npos, c.diagnostic)
        << c.what << ": " << err;
    // One status for the account, one after the loop, one more with the thanks notice.
    EXPECT_EQ(g.shell.statuses().size(), c.toasts > 0 ? 3u : 2u) << c.what;
    EXPECT_FALSE(g.copy_state().queue_upload_running) << c.what;
    // No upload outcome here sets of_account.error.
    EXPECT_FALSE(g.copy_state().of_account.error) << c.what;
  }
}

// After /api/me succeeds, a 401 on the upload still clears the token and prints the failure
// diagnostic, and the clip stays queued.
TEST_F(RefreshMeTest, UnauthorizedUploadSignsOutAndKeepsTheQueue) {
  server.on("GET", "/api/me", test::Reply::json(kSignedUp));
  server.on("POST", "/api/clips", test::Reply::json("{}", 401));
  queue_clip(kToday, "h11", 2);
  ::testing::internal::CaptureStderr();
  refresh_me(f.engine());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("取ってあった分の投稿に失敗"));
  EXPECT_FALSE(f.copy_state().settings.token);
  EXPECT_THAT(queued_slots(), ElementsAre("h11"));
}

// With only yesterday's clip queued, nothing is posted and no toast shows. The first status
// reports queued 1, and the second reports queued 0 after the drop. The queue file is written.
TEST_F(RefreshMeTest, OnlyOtherDaysQueuedAreDroppedAndTheStatusFollows) {
  server.on("GET", "/api/me", test::Reply::json(kSignedUp));
  const QueuedClip old = queue_clip("2025-12-31", "h09", 1);
  refresh_me(f.engine());
  EXPECT_TRUE(queued_slots().empty());
  EXPECT_FALSE(fs::exists(old.video));
  EXPECT_FALSE(fs::exists(old.poster));
  EXPECT_TRUE(fs::exists(f.paths().trial_queue_path));
  EXPECT_TRUE(f.shell.toasts().empty());
  const auto statuses = f.shell.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_THAT(statuses[0], HasSubstr("\"queued\":1"));
  EXPECT_THAT(statuses[1], HasSubstr("\"queued\":0"));
}

// Each post is delayed 150 ms so the two refreshes overlap; the posted list a, b shows each clip
// went out exactly once, in queue order.
TEST_F(RefreshMeTest, OverlappingRefreshesPostEachClipOnce) {
  server.on("GET", "/api/me", test::Reply::json(kSignedUp));
  server.on("POST", "/api/clips", test::Reply::json("{}", 201).after(150ms));
  queue_clip(kToday, "a", 1);
  queue_clip(kToday, "b", 2);
  std::thread first([&] { refresh_me(f.engine()); });
  std::thread second([&] { refresh_me(f.engine()); });
  first.join();
  second.join();
  EXPECT_THAT(posted_slots(), ElementsAre("a", "b"));
  EXPECT_TRUE(queued_slots().empty());
}

// Where the guest queue's folder lies at a start (`seen`), where it lay when its clips were
// queued (`written`, the text in trial_queue.json) and the folder both reach (`real`).
struct QueueFolderLayout {
  fs::path written;
  fs::path seen;
  fs::path real;
};

// A start of a signed-up account with a queue whose folder is reached by another spelling or
// path than at queueing time: the folder is the same one, so today's clip is posted, the old
// day's clip dropped and only the unnamed old file swept. When the folder itself is a link to a
// folder of the user's, nothing in it is posted or deleted, and one line says why.
TEST(QueueAcrossAStart, TheQueueFolderIsJudgedByWhatItIsNotHowItIsSpelled) {
  // Today's h13 and yesterday's h09 are queued; the 2025-12-30 video is named by no queue entry,
  // and notes.txt belongs to no clip.
  const std::vector<std::string> files = {
      "2026-01-01-h13-clip-1765800000001.mp4", "2026-01-01-h13-clip-1765800000001.jpg",
      "2025-12-31-h09-clip-1765700000001.mp4", "2025-12-31-h09-clip-1765700000001.jpg",
      "2025-12-30-h01-clip-1765600000001.mp4", "notes.txt"};
  const struct {
    const char* what;
    std::function<QueueFolderLayout(const fs::path& root)> make;
    // false when nothing in the folder may be posted or deleted.
    bool used;
  } cases[] = {
      {"plain",
       [](const fs::path& root) {
         const fs::path q = root / "cfg/jp/trial_queue";
         fs::create_directories(q);
         return QueueFolderLayout{q, q, q};
       },
       true},
      {"a .. in XDG_CONFIG_HOME",
       [](const fs::path& root) {
         fs::create_directories(root / "cfg/x");
         fs::create_directories(root / "cfg/jp/trial_queue");
         // written and seen keep the literal .. spelling; real is the same folder reached without
         // it.
         const fs::path q = root / "cfg/x/../jp/trial_queue";
         return QueueFolderLayout{q, q, root / "cfg/jp/trial_queue"};
       },
       true},
      {"the config folder now reached through a link",
       [](const fs::path& root) {
         fs::create_directories(root / "disk/jp/trial_queue");
         fs::create_directory_symlink(root / "disk", root / "cfg");
         return QueueFolderLayout{root / "disk/jp/trial_queue", root / "cfg/jp/trial_queue",
                                  root / "disk/jp/trial_queue"};
       },
       true},
      {"the config folder queued through a link",
       [](const fs::path& root) {
         fs::create_directories(root / "disk/jp/trial_queue");
         fs::create_directory_symlink(root / "disk", root / "cfg");
         return QueueFolderLayout{root / "cfg/jp/trial_queue", root / "disk/jp/trial_queue",
                                  root / "disk/jp/trial_queue"};
       },
       true},
      // The path stored at queueing time no longer leads anywhere; the clip names are in the
      // folder all the same.
      {"the config folder queued through a link since removed",
       [](const fs::path& root) {
         fs::create_directories(root / "disk/jp/trial_queue");
         fs::create_directory_symlink(root / "disk", root / "cfg");
         // Removing the link leaves written leading nowhere, while seen and real still reach the
         // files.
         fs::remove(root / "cfg");
         return QueueFolderLayout{root / "cfg/jp/trial_queue", root / "disk/jp/trial_queue",
                                  root / "disk/jp/trial_queue"};
       },
       true},
      {"the home folder renamed since",
       [](const fs::path& root) {
         fs::create_directories(root / "home/.config/jp/trial_queue");
         fs::rename(root / "home", root / "home-renamed");
         const fs::path q = root / "home-renamed/.config/jp/trial_queue";
         return QueueFolderLayout{root / "home/.config/jp/trial_queue", q, q};
       },
       true},
      {"trial_queue a link to a folder of the user's",
       [](const fs::path& root) {
         fs::create_directories(root / "user");
         fs::create_directories(root / "cfg/jp");
         // Here trial_queue itself is the link, the one layout with used false.
         fs::create_directory_symlink(root / "user", root / "cfg/jp/trial_queue");
         const fs::path q = root / "cfg/jp/trial_queue";
         return QueueFolderLayout{q, q, root / "user"};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::StandInService service;
    service.on("GET", "/api/me", test::Reply::json(kSignedUp));
    service.on("POST", "/api/clips", test::Reply::json("{}", 201));
    test::EngineFixture g;
    {
      auto state = g.engine().lock_state();
      state->settings.server_url = service.url();
      state->settings.token = "tok-1";
    }
    const QueueFolderLayout folder = c.make(test::make_temp_dir("start"));
    for (const std::string& name : files) {
      std::ofstream(folder.real / name) << name;
      // Every file is dated 48 hours back before the start runs.
      fs::last_write_time(folder.real / name,
                          fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    // Builds a queue entry under the written path, with the jpg as its poster.
    const auto queued = [&](std::string day, std::string slot, const std::string& stem) {
      return QueuedClip{std::move(day),
                        std::move(slot),
                        SlotKind::Hourly,
                        1,
                        folder.written / (stem + ".mp4"),
                        folder.written / (stem + ".jpg"),
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt};
    };
    const fs::path queue_file = g.paths().trial_queue_path;
    fs::create_directories(queue_file.parent_path());
    // The queue file stores the written paths; trial_queue_json_text returns an optional,
    // dereferenced here.
    std::ofstream(queue_file) << *trial_queue_json_text(
        std::vector{queued(kToday, "h13", "2026-01-01-h13-clip-1765800000001"),
                    queued("2025-12-31", "h09", "2025-12-31-h09-clip-1765700000001")});

    ::testing::internal::CaptureStderr();
    // The queue is loaded against the seen folder, then the sweep runs against the loaded queue
    // file, and posting comes last.
    g.engine().lock_state()->trial_clips = load_trial_queue(queue_file, folder.seen).clips;
    clean_unqueued_files(folder.seen, queue_file);
    refresh_me(g.engine());
    const std::string err = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> posted;
    for (const auto& r : service.requests()) {
      for (const auto& p : r.parts) {
        if (r.path == "/api/clips" && p.name == "slot") posted.push_back(p.content);
      }
    }
    std::vector<std::string> left;
    // Listing the real folder shows what survived, however the folder was reached.
    for (const auto& entry : fs::directory_iterator(folder.real)) {
      left.push_back(entry.path().filename());
    }
    std::ranges::sort(left);
    // Six files in, one left: h13's pair is posted and removed, h09's pair is dropped, and the
    // unqueued 2025-12-30 video is the one file the sweep counts.
    if (c.used) {
      EXPECT_THAT(posted, ElementsAre("h13"));
      EXPECT_THAT(left, ElementsAre("notes.txt"));
      EXPECT_EQ(err, "待ち行列にない古いファイルを 1 個消しました\n");
    } else {
      EXPECT_TRUE(posted.empty());
      std::vector<std::string> all = files;
      std::ranges::sort(all);
      EXPECT_EQ(left, all);
      // The linked folder keeps all six files and prints a single line that mentions the link.
      EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
      EXPECT_THAT(err, HasSubstr("リンク")) << err;
    }
  }
}

}  // namespace
}  // namespace velquist
