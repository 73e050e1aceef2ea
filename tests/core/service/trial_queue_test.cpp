/*
 * Tests the trial queue in three layers: list operations on queued clips, reading and writing the
 * queue file, and loading it from disk. Clips match on the exact bytes of day and slot, within the
 * server a clip names. On load, a rejected file is copied beside it as .bad. Clips whose files lie
 * outside the queue folder are dropped with a diagnostic line each, and a folder that is not the
 * user's own is refused with one line. Dropped files are never deleted.
 */
#include "core/service/trial_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {

// Builds a clip whose video and poster paths follow from day and slot, e.g. A and 09 give
// /q/A-09.mp4 and /q/A-09.jpg; server stays empty.
QueuedClip clip(std::string day, std::string slot, std::uint64_t recorded_at = 0) {
  QueuedClip c;
  c.day = std::move(day);
  c.slot = std::move(slot);
  c.recorded_at = recorded_at;
  c.video = "/q/" + c.day + "-" + c.slot + ".mp4";
  c.poster = "/q/" + c.day + "-" + c.slot + ".jpg";
  return c;
}

// "day/slot/recorded_at" of each clip, in order.
std::string names(const std::vector<QueuedClip>& clips) {
  std::string out;
  for (const auto& c : clips)
    out += (out.empty() ? "" : " ") + c.day + "/" + c.slot + "/" + std::to_string(c.recorded_at);
  return out;
}

// put removes a clip with the same day and slot, returns it, and appends the new clip at the end;
// with no match it only appends and returns nothing.
TEST(TrialQueueOperations, PutReplacesAtTheEndAndTakeRemovesTheFirstMatch) {
  std::vector<QueuedClip> queue = {clip("A", "09", 1), clip("A", "10", 2), clip("B", "09", 3)};
  auto replaced = put_queued_clip(queue, clip("A", "09", 4));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->recorded_at, 1u);
  EXPECT_EQ(names(queue), "A/10/2 B/09/3 A/09/4");
  EXPECT_FALSE(put_queued_clip(queue, clip("C", "09", 5)));
  EXPECT_EQ(names(queue), "A/10/2 B/09/3 A/09/4 C/09/5");

  // Only exact bytes match: another slot, another day, case or a trailing blank do not.
  for (auto [day, slot] : {std::pair{"A", "11"}, {"D", "09"}, {"a", "09"}, {"A ", "09"}}) {
    EXPECT_FALSE(take_queued_clip(queue, day, slot, "")) << day << "/" << slot;
  }
  EXPECT_EQ(names(queue), "A/10/2 B/09/3 A/09/4 C/09/5");

  // A file read at start may hold duplicates: the first one goes.
  std::vector<QueuedClip> duplicates = {clip("A", "09", 1), clip("B", "09", 2), clip("A", "09", 3)};
  // Only the first match is taken; the later duplicate stays in place.
  EXPECT_EQ(take_queued_clip(duplicates, "A", "09", "")->recorded_at, 1u);
  EXPECT_EQ(names(duplicates), "B/09/2 A/09/3");
}

// Every clip of another day moves out, and both the drained list and the remaining queue keep
// their relative order.
TEST(TrialQueueOperations, DrainOtherDaysKeepsBothSidesInOrder) {
  std::vector<QueuedClip> queue = {clip("A", "1", 1), clip("B", "1", 2), clip("A", "2", 3),
                                   clip("C", "1", 4)};
  EXPECT_EQ(names(drain_other_days(queue, "A")), "B/1/2 C/1/4");
  EXPECT_EQ(names(queue), "A/1/1 A/2/3");
  std::vector<QueuedClip> empty;
  EXPECT_TRUE(drain_other_days(empty, "A").empty());
}

// Days before the given one are drained, and so are days not written as four-digit year, two-digit
// month and two-digit day, such as junk or a month without its leading zero; the given day and
// later days stay.
TEST(TrialQueueOperations, DrainEarlierDaysKeepsTodayAndLaterInOrder) {
  std::vector<QueuedClip> queue = {clip("2026-01-02", "1", 1), clip("2026-01-01", "1", 2),
                                   clip("2026-01-03", "2", 3), clip("2025-12-31", "1", 4),
                                   clip("2026-01-02", "2", 5), clip("junk", "1", 6),
                                   clip("2026-1-03", "1", 7)};
  EXPECT_EQ(names(drain_earlier_days(queue, "2026-01-02")),
            "2026-01-01/1/2 2025-12-31/1/4 junk/1/6 2026-1-03/1/7");
  EXPECT_EQ(names(queue), "2026-01-02/1/1 2026-01-03/2/3 2026-01-02/2/5");
  std::vector<QueuedClip> empty;
  EXPECT_TRUE(drain_earlier_days(empty, "2026-01-02").empty());
}

// The caller keeps position between calls; each call returns a copy of the next clip of that day
// and moves position past it, and the queue itself is never changed.
TEST(TrialQueueOperations, NextForDayYieldsCopiesInOrder) {
  const std::vector<QueuedClip> queue = {clip("A", "1", 1), clip("B", "1", 2), clip("A", "2", 3)};
  std::size_t position = 0;
  std::vector<QueuedClip> seen;
  while (auto next = next_queued_clip_for_day(queue, position, "A", "")) seen.push_back(*next);
  EXPECT_EQ(names(seen), "A/1/1 A/2/3");
  position = 0;
  EXPECT_FALSE(next_queued_clip_for_day(queue, position, "C", ""));
  EXPECT_EQ(names(queue), "A/1/1 B/1/2 A/2/3");
}

// Clips kept for another server are never taken, replaced or posted for this one; a clip that
// names no server (an older file's) is the configured server's until the server changes.
TEST(TrialQueueOperations, EachClipBelongsToItsServer) {
  const auto at = [](std::string server, std::string slot, std::uint64_t recorded_at) {
    QueuedClip c = clip("A", std::move(slot), recorded_at);
    c.server = std::move(server);
    return c;
  };
  std::vector<QueuedClip> queue = {clip("A", "09", 1), at("http://b", "09", 2)};
  // The server-less clip is given the configured server; the claim returns 1 here and again at the
  // end.
  EXPECT_EQ(claim_queued_clips(queue, "http://a"), 1u);
  EXPECT_EQ(queue[0].server, "http://a");

  EXPECT_FALSE(put_queued_clip(queue, at("http://c", "09", 3)));
  EXPECT_EQ(put_queued_clip(queue, at("http://b", "09", 4))->recorded_at, 2u);
  EXPECT_EQ(names(queue), "A/09/1 A/09/3 A/09/4");
  std::size_t position = 0;
  EXPECT_EQ(next_queued_clip_for_day(queue, position, "A", "http://c")->recorded_at, 3u);
  EXPECT_FALSE(next_queued_clip_for_day(queue, position, "A", "http://c"));
  EXPECT_FALSE(take_queued_clip(queue, "A", "09", "http://d"));
  EXPECT_EQ(take_queued_clip(queue, "A", "09", "http://b")->recorded_at, 4u);
  EXPECT_EQ(claim_queued_clips(queue, "http://a"), 1u);
}

// One clip in object form with only the required fields.
constexpr std::string_view kClip =
    R"({"day":"d","slot":"09","kind":"hourly","recorded_at":1,"video":"v","poster":"p"})";

// A queue file is an object with a single clips array, or an array holding only that array. Each
// clip is an object, or an array of 10 elements with an optional 11th for the server. One bad
// clip, a BOM, a duplicate key, trailing text or a skipped string that is not UTF-8 rejects the
// whole file.
TEST(TrialQueueReader, AcceptsAndRejectsExactlyAsTheFileFormatSays) {
  const std::string clip_object(kClip);
  const struct {
    std::string text;
    bool accepted;
    std::size_t clips;
  } cases[] = {
      {R"({"clips":[]})", true, 0},
      {"[[]]", true, 0},
      {"\n {\"clips\" : [ ] } \r\n", true, 0},
      {R"({"old":{"a":[1,{"b":"]"}]},"clips":[)" + clip_object + "]}", true, 1},
      {R"({"clips":[)" + clip_object + "," + clip_object + "]}", true, 2},
      {R"({"clips":[["d","09","now",18446744073709551615,"v","p",null,null,null,null]]})", true, 1},
      {R"({"clips":[{"day":"d","slot":"09","kind":"now","recorded_at":0,"video":"v",)"
       R"("poster":"p","selfie_video":null,"world_name":"w","extra":[{}]}]})",
       true, 1},
      {"{}", false, 0},
      {"[]", false, 0},
      {"[[],1]", false, 0},
      {R"({"clips":[],"clips":[]})", false, 0},
      {R"({"clips":{}})", false, 0},
      {R"({"clips":null})", false, 0},
      {"\xEF\xBB\xBF{\"clips\":[]}", false, 0},
      {R"({"clips":[]} x)", false, 0},
      {R"({"clips":[]},)", false, 0},
      {"{\"clips\":[],\"x\":\"\xff\"}", false, 0},
      {R"({"clips":[{"day":"d","slot":"09","kind":"now","recorded_at":1,"video":"v"}]})", false, 0},
      {R"({"clips":[{"day":"d","slot":"09","kind":"now","recorded_at":1,"video":"v",)"
       R"("poster":"p","poster":"q"}]})",
       false, 0},
      {R"({"clips":[["d","09","now",-1,"v","p",null,null,null,null]]})", false, 0},
      {R"({"clips":[["d","09","now",1.5,"v","p",null,null,null,null]]})", false, 0},
      {R"({"clips":[["d","09","now",1e3,"v","p",null,null,null,null]]})", false, 0},
      {R"({"clips":[["d","09","now",18446744073709551616,"v","p",null,null,null,null]]})", false,
       0},
      {R"({"clips":[["d","09","Hourly",1,"v","p",null,null,null,null]]})", false, 0},
      {R"({"clips":[["d",null,"now",1,"v","p",null,null,null,null]]})", false, 0},
      {R"({"clips":[["d","09","now",1,"v","p",null,null,null]]})", false, 0},
      {R"({"clips":[["d","09","now",1,"v","p",null,null,null,null,"http://a"]]})", true, 1},
      {R"({"clips":[["d","09","now",1,"v","p",null,null,null,null,null,null]]})", false, 0},
      {R"({"clips":[)" + clip_object + R"(,["d","09","now",1,"v","p",null,null,null]]})", false, 0},
  };
  for (const auto& c : cases) {
    const auto queue = read_trial_queue(c.text);
    EXPECT_EQ(queue.has_value(), c.accepted) << c.text;
    if (queue) {
      EXPECT_EQ(queue->clips.size(), c.clips) << c.text;
    }
  }
  // Array order is day, slot, kind, recorded_at, video, poster, selfie_video, selfie_poster,
  // world_id and world_name.
  const auto full = read_trial_queue(R"([[["d","09","now",7,"v","p","sv","sp","wrld_1","Home"]]])");
  ASSERT_TRUE(full);
  QueuedClip expected = clip("d", "09", 7);
  expected.video = "v";
  expected.poster = "p";
  expected.selfie_video = "sv";
  expected.selfie_poster = "sp";
  expected.world_id = "wrld_1";
  expected.world_name = "Home";
  EXPECT_EQ(full->clips, std::vector<QueuedClip>{expected});
}

// The writer indents by two spaces, writes null for empty optionals, leaves out server when it is
// empty and keeps non-ASCII text; the text reads back equal.
TEST(TrialQueueWriter, GoldenTextReadsBackEqual) {
  QueuedClip full = clip("2026-12-14", "09", 1765700000000);
  full.kind = SlotKind::Hourly;
  full.selfie_video = "/q/s.mp4";
  full.selfie_poster = "/q/s.jpg";
  full.world_id = "wrld_1";
  full.world_name = "Café \"Home\"";
  full.server = "https://velquist.example";
  const std::vector<QueuedClip> clips = {full, clip("2026-12-14", "now", 18446744073709551615u)};
  const std::string golden = R"({
  "clips": [
    {
      "day": "2026-12-14",
      "slot": "09",
      "kind": "hourly",
      "recorded_at": 1765700000000,
      "video": "/q/2026-12-14-09.mp4",
      "poster": "/q/2026-12-14-09.jpg",
      "selfie_video": "/q/s.mp4",
      "selfie_poster": "/q/s.jpg",
      "world_id": "wrld_1",
      "world_name": "Café \"Home\"",
      "server": "https://velquist.example"
    },
    {
      "day": "2026-12-14",
      "slot": "now",
      "kind": "now",
      "recorded_at": 18446744073709551615,
      "video": "/q/2026-12-14-now.mp4",
      "poster": "/q/2026-12-14-now.jpg",
      "selfie_video": null,
      "selfie_poster": null,
      "world_id": null,
      "world_name": null
    }
  ]
})";
  const auto text = trial_queue_json_text(clips);
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(*text, golden);
  EXPECT_EQ(read_trial_queue(*text).value().clips, clips);
  // An empty queue is still written as an object holding an empty clips array.
  EXPECT_EQ(trial_queue_json_text({}).value(), "{\n  \"clips\": []\n}");
}

// A path holding a byte that is not valid UTF-8 makes the whole write fail.
TEST(TrialQueueWriter, PathThatIsNotUtf8Fails) {
  QueuedClip bad = clip("d", "09");
  bad.selfie_poster = std::filesystem::path("/q/\xff.jpg");
  const auto text = trial_queue_json_text(std::vector<QueuedClip>{bad});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full_text(), "path contains invalid UTF-8 characters");
}

void write_file(const std::filesystem::path& file, std::string_view text) {
  // Binary mode writes the text's bytes unchanged.
  std::ofstream(file, std::ios::binary) << text;
}

TEST(TrialQueueLoad, RejectedFileIsKeptBesideItAsBad) {
  const auto dir = test::make_temp_dir();
  const auto file = dir / "trial_queue.json";
  const auto bad = dir / "trial_queue.json.bad";

  EXPECT_TRUE(load_trial_queue(file, dir).clips.empty());
  EXPECT_FALSE(std::filesystem::exists(bad));

  QueuedClip inside = clip("d", "09");
  // Both files lie in dir, the folder passed to load, so the clip survives the check.
  inside.video = dir / "v.mp4";
  inside.poster = dir / "p.jpg";
  write_file(file, *trial_queue_json_text(std::vector{inside}));
  EXPECT_EQ(load_trial_queue(file, dir).clips, std::vector{inside});
  EXPECT_FALSE(std::filesystem::exists(bad));

  write_file(bad, "older");
  // The second clip is a one-element array, which rejects the whole file.
  const std::string rejected = R"({"clips":[)" + std::string(kClip) + R"(,["d"]]})";
  write_file(file, rejected);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(load_trial_queue(file, dir).clips.empty());
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::file_contents(bad), rejected);
  EXPECT_EQ(test::file_contents(file), rejected);
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
  EXPECT_NE(diagnostics.find("invalid length 1, expected struct QueuedClip with 11 elements"),
            std::string::npos)
      << diagnostics;

  // A file that cannot be read at all (here a folder) also gives an empty queue.
  const auto folder = dir / "folder.json";
  std::filesystem::create_directory(folder);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(load_trial_queue(folder, dir).clips.empty());
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// A clip's files must resolve to a plain file directly inside the folder. Links, subfolders,
// relative paths and paths that climb out are dropped, but a path through sub/.. that comes back
// to the folder is kept.
TEST(TrialQueueLoad, ClipsNamingFilesOutsideTheFolderAreDroppedUntouched) {
  namespace fs = std::filesystem;
  const fs::path dir = test::make_temp_dir();
  const fs::path folder = dir / "trial_queue";
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(folder / "sub");
  fs::create_directories(elsewhere);
  const std::string clip_name = "2026-01-02-11-clip-1765800000000.mp4";
  for (const fs::path& file : {folder / "a.mp4", folder / "a.jpg", folder / "sub" / "x.mp4",
                               folder / clip_name, elsewhere / "old.mp4", elsewhere / "old.jpg"}) {
    write_file(file, "bytes");
  }
  fs::create_symlink(elsewhere / "old.mp4", folder / "link.mp4");

  QueuedClip good = clip("2026-01-02", "09");
  good.video = folder / "a.mp4";
  good.poster = folder / "." / "a.jpg";
  // A file that does not exist yet is accepted; only where it would lie is checked.
  good.selfie_video = folder / "not-yet-there.mp4";
  // Down and back up again still names the folder itself.
  QueuedClip through = good;
  through.slot = "10";
  through.video = folder / "sub" / ".." / "a.mp4";
  // Queued before the folder's path changed: one of the tool's own clip names, lying in the
  // folder today, is read there.
  QueuedClip moved = good;
  moved.slot = "11";
  moved.video = dir / "gone" / clip_name;
  QueuedClip moved_now = moved;
  // This is how the load returns the moved clip, with its video found in the folder.
  moved_now.video = folder / clip_name;
  std::vector<QueuedClip> written = {good, through, moved};
  // Each of these paths is put into a clip's video, and each such clip must be dropped.
  const fs::path hostile[] = {
      elsewhere / "old.mp4",                    // absolute, another folder
      elsewhere / "a.mp4",                      // in the folder, but not a clip's name
      dir / "gone" / "2026-01-02-11-clip-1765800000001.mp4",  // a clip's name not in the folder
      folder / ".." / "elsewhere" / "old.mp4",  // climbs out
      folder / "link.mp4",                      // a link pointing out
      folder / "sub" / "x.mp4",                 // a folder below
      folder / "sub",                           // a folder, not a file
      "a.mp4",                                  // relative
      "/",
  };
  for (const fs::path& path : hostile) {
    QueuedClip bad = good;
    bad.slot = path.string();
    bad.video = path;
    written.push_back(bad);
  }
  QueuedClip bad_selfie = good;
  // One bad optional path drops the whole clip.
  bad_selfie.selfie_poster = elsewhere / "old.jpg";
  written.push_back(bad_selfie);
  const fs::path file = dir / "trial_queue.json";
  write_file(file, *trial_queue_json_text(written));

  testing::internal::CaptureStderr();
  EXPECT_EQ(load_trial_queue(file, folder).clips, (std::vector{good, through, moved_now}));
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  // Ten lines: one for each of the nine dropped videos and one for the bad selfie poster.
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 10) << diagnostics;
  // Dropping a clip leaves every file it named, and the link, in place.
  for (const fs::path& kept : {elsewhere / "old.mp4", elsewhere / "old.jpg", folder / "a.mp4",
                               folder / "sub" / "x.mp4"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.mp4"));
  // A trailing "/" on the folder names the same folder.
  EXPECT_EQ(load_trial_queue(file, folder.string() + "/").clips.size(), 3u);
}

// A queue folder that is not this user's own folder is never used: whatever the file names in
// it is dropped untouched, with one line saying why. A folder not made yet is no refusal.
TEST(TrialQueueLoad, AFolderThatIsNotTheUsersOwnGivesAnEmptyQueue) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    void (*make)(const fs::path& folder, const fs::path& user);
    std::string_view reason;  // empty when the folder is used
  } cases[] = {
      {"a link to a folder of the user's",
       [](const fs::path& folder, const fs::path& user) {
         fs::create_directory_symlink(user, folder);
       },
       "リンクです"},
      {"a file", [](const fs::path& folder, const fs::path&) { write_file(folder, "x"); },
       "フォルダではありません"},
      {"not made yet", [](const fs::path&, const fs::path&) {}, ""},
      // Last: only root can give a folder to another user, so the others have run before a skip.
      {"another user's folder",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         // Without the right to change the owner, the folder is removed, so the check below can
         // tell and skip.
         if (::lchown(folder.c_str(), 65534, 65534) != 0) fs::remove(folder);
       },
       "ほかのユーザーのフォルダです"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = test::make_temp_dir();
    const fs::path user = dir / "user";
    const fs::path folder = dir / "trial_queue";
    fs::create_directory(user);
    write_file(user / "2026-01-02-09-clip-1765800000000.mp4", "mine");
    // Puts something at the folder path, or nothing, before the queue names files in it.
    c.make(folder, user);
    if (c.reason == "ほかのユーザーのフォルダです" && !fs::exists(folder)) {
      GTEST_SKIP() << "cannot give a folder to another user without root";
    }
    QueuedClip queued = clip("2026-01-02", "09");
    queued.video = folder / "2026-01-02-09-clip-1765800000000.mp4";
    queued.poster = folder / "2026-01-02-09-clip-1765800000000.jpg";
    const fs::path file = dir / "trial_queue.json";
    write_file(file, *trial_queue_json_text(std::vector{queued}));

    testing::internal::CaptureStderr();
    const auto loaded = load_trial_queue(file, folder).clips;
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    if (c.reason.empty()) {
      EXPECT_EQ(loaded, std::vector{queued});
      EXPECT_EQ(diagnostics, "");
    } else {
      EXPECT_TRUE(loaded.empty());
      // A single line names the folder and the reason, and states that the files inside are
      // neither sent nor deleted.
      EXPECT_EQ(diagnostics, "お試しの待ち行列のフォルダ (trial_queue) を使いません: " +
                                 std::string(c.reason) + "。中のファイルは送らず、消しません\n");
    }
    // The user's file behind the link stays unchanged, and a refused folder never copies the queue
    // file to .bad.
    EXPECT_EQ(test::file_contents(user / "2026-01-02-09-clip-1765800000000.mp4"), "mine");
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
  }
}

}  // namespace
}  // namespace velquist
