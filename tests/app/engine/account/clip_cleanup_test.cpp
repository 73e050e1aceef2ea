#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine/account/account_prefs.h"
#include "core/service/trial_queue.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;

TEST(ClipCleanup, LeavesSpecialFilesAndLinkTargetsAlone) {
  const fs::path clips = test::make_temp_dir("clips");
  const fs::path outside = test::make_temp_dir("outside") / "kept.mp4";
  std::ofstream(outside) << "x";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(outside, old);
  fs::create_symlink(outside, clips / "clip-1765800000001.mp4");
  ASSERT_EQ(::mkfifo((clips / "clip-1765800000002.mp4").c_str(), 0600), 0);
  fs::last_write_time(clips / "clip-1765800000002.mp4", old);
  std::ofstream(clips / "clip-1765800000003.mp4") << "x";
  fs::last_write_time(clips / "clip-1765800000003.mp4", old);

  testing::internal::CaptureStderr();
  clean_old_clip_files(clips);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "古い一時ファイルを 1 個消しました\n");
  EXPECT_FALSE(fs::exists(clips / "clip-1765800000003.mp4"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(clips / "clip-1765800000002.mp4")));
  EXPECT_TRUE(fs::is_symlink(clips / "clip-1765800000001.mp4"));
  EXPECT_TRUE(fs::exists(outside));
}

// A user who moved the clips to another disk left a link in the folder's place: only the
// capture's own old files go there, never the user's files beside them.
TEST(ClipCleanup, ALinkedClipsFolderLosesOnlyTheToolsOwnFiles) {
  const fs::path disk = test::make_temp_dir("disk");
  const fs::path clips = test::make_temp_dir("local") / "clips";
  fs::create_directory_symlink(disk, clips);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  const auto make = [&](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    fs::last_write_time(file, old);
  };
  const std::vector<std::string> tools = {"clip-1765800000000.mp4", "clip-1765800000000.jpg",
                                          "clip-1765800000000-selfie.mp4",
                                          "clip-1765800000000-selfie.jpg"};
  // The capture's time has 13 digits: shorter or longer numbers are the user's own names.
  const std::vector<std::string> users = {"holiday.mp4",
                                          "clip-.mp4",
                                          "clip-12.mp4.bak",
                                          "clip-12x.jpg",
                                          "Clip-12.mp4",
                                          "clip-12-selfie.png",
                                          "notes.txt",
                                          "clip-12",
                                          "clip-1.mp4",
                                          "clip-2023.jpg",
                                          "clip-1-selfie.mp4",
                                          "clip-176580000000.mp4",
                                          "clip-17658000000000.jpg",
                                          "clip-1765800000000-selfie.png"};
  for (const auto& name : tools) make(disk / name);
  for (const auto& name : users) make(disk / name);
  make(disk / "last" / "last.mp4");
  make(disk / "last" / "last-selfie.mp4");
  make(disk / "last" / "mine.mp4");

  testing::internal::CaptureStderr();
  clean_old_clip_files(clips);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "古い一時ファイルを 4 個消しました\n");
  for (const auto& name : tools) EXPECT_FALSE(fs::exists(disk / name)) << name;
  for (const auto& name : users) EXPECT_TRUE(fs::exists(disk / name)) << name;
  EXPECT_FALSE(fs::exists(disk / "last" / "last.mp4"));
  EXPECT_FALSE(fs::exists(disk / "last" / "last-selfie.mp4"));
  EXPECT_TRUE(fs::exists(disk / "last" / "mine.mp4"));
  EXPECT_TRUE(fs::is_symlink(clips));
}

// The sweep trusts only what trial_queue.json on disk names, not the queue the start kept: a
// clip dropped at start is still named there, so its files stay.
TEST(QueueSweep, RemovesOnlyOldQueueFilesTheQueueFileDoesNotName) {
  const fs::path roaming = test::make_temp_dir("roaming");
  const fs::path trial = roaming / "trial_queue";
  const fs::path queue_file = roaming / "trial_queue.json";
  fs::create_directory(trial);
  const auto make = [&](const std::string& name, std::chrono::hours age) {
    std::ofstream(trial / name) << "x";
    fs::last_write_time(trial / name, fs::file_time_type::clock::now() - age);
  };
  QueuedClip queued;
  queued.day = "2026-01-01";
  queued.slot = "h13";
  queued.video = trial / "2026-01-01-h13-clip-1765800000005.mp4";
  queued.poster = trial / "2026-01-01-h13-clip-1765800000005.jpg";
  queued.selfie_video = trial / "2026-01-01-h13-clip-1765800000005-selfie.mp4";
  for (const fs::path& file : {queued.video, queued.poster, *queued.selfie_video}) {
    make(file.filename(), std::chrono::hours(48));
  }
  std::ofstream(queue_file) << *trial_queue_json_text(std::vector{queued});
  make("2026-01-01-h13-clip-1765800000004.mp4", std::chrono::hours(25));         // a kill's: goes
  make("2026-01-01-h13-clip-1765800000004-selfie.jpg", std::chrono::hours(25));  // goes
  make("2026-01-01-h14-clip-1765800000006.mp4", std::chrono::hours(23));  // may be queued now
  make("2026-01-01-h13-clip-5.mp4", std::chrono::hours(48));              // not the tool's name
  make("notes.txt", std::chrono::hours(48));
  const auto names_left = [&] {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(trial)) left.push_back(entry.path().filename());
    std::ranges::sort(left);
    return left;
  };

  // A queue file that cannot be read could name any of them: nothing goes.
  std::ofstream(queue_file.string() + ".unread") << "{";
  testing::internal::CaptureStderr();
  clean_unqueued_files(trial, queue_file.string() + ".unread");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(names_left().size(), 8u);

  testing::internal::CaptureStderr();
  clean_unqueued_files(trial, queue_file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "待ち行列にない古いファイルを 2 個消しました\n");
  EXPECT_EQ(names_left(), (std::vector<std::string>{
                              "2026-01-01-h13-clip-1765800000005-selfie.mp4",
                              "2026-01-01-h13-clip-1765800000005.jpg",
                              "2026-01-01-h13-clip-1765800000005.mp4",
                              "2026-01-01-h13-clip-5.mp4",
                              "2026-01-01-h14-clip-1765800000006.mp4",
                              "notes.txt",
                          }));

  // No queue file: nothing is named, and the folder's own old files go.
  fs::remove(queue_file);
  testing::internal::CaptureStderr();
  clean_unqueued_files(trial, queue_file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "待ち行列にない古いファイルを 3 個消しました\n");

  testing::internal::CaptureStderr();
  clean_unqueued_files(trial / "missing", queue_file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A damaged queue file is set aside as trial_queue.json.bad for the clips it names, and a later
// save writes a new queue without them: the sweep leaves the files the set-aside copy names.
TEST(QueueSweep, SparesWhatTheSetAsideQueueFileNames) {
  const fs::path roaming = test::make_temp_dir("roaming");
  const fs::path trial = roaming / "trial_queue";
  const fs::path queue_file = roaming / "trial_queue.json";
  fs::create_directory(trial);
  const std::string set_aside = "2026-01-01-h13-clip-1765800000001.mp4";
  const std::string saved = "2026-01-01-h14-clip-1765800000002.mp4";
  const std::string unnamed = "2026-01-01-h15-clip-1765800000003.mp4";
  for (const std::string& name : {set_aside, saved, unnamed}) {
    std::ofstream(trial / name) << "x";
    fs::last_write_time(trial / name, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  std::ofstream(queue_file) << R"({"clips":[{"day":"2026-01-01","slot":"h13","video":")"
                            << (trial / set_aside).string() << R"(", "kind":)";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(load_trial_queue(queue_file, trial).clips.empty());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fs::exists(queue_file.string() + ".bad"));
  QueuedClip later;
  later.day = "2026-01-01";
  later.slot = "h14";
  later.video = trial / saved;
  later.poster = trial / "2026-01-01-h14-clip-1765800000002.jpg";
  std::ofstream(queue_file, std::ios::trunc) << *trial_queue_json_text(std::vector{later});
  const auto left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(trial)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  };

  // A set-aside file that cannot be read could name any of them: nothing goes.
  fs::rename(queue_file.string() + ".bad", roaming / "kept");
  ASSERT_EQ(::mkfifo((queue_file.string() + ".bad").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  clean_unqueued_files(trial, queue_file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(left().size(), 3u);

  fs::remove(queue_file.string() + ".bad");
  fs::rename(roaming / "kept", queue_file.string() + ".bad");
  testing::internal::CaptureStderr();
  clean_unqueued_files(trial, queue_file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "待ち行列にない古いファイルを 1 個消しました\n");
  EXPECT_EQ(left(), (std::vector{set_aside, saved}));
}

// A queue folder that is a link to a folder of the user's is not the tool's: the sweep leaves
// even its old look-alike files (the start-up already said why).
TEST(QueueSweep, LeavesALinkedQueueFolderAlone) {
  const fs::path roaming = test::make_temp_dir("roaming");
  const fs::path user = test::make_temp_dir("user");
  fs::create_directory_symlink(user, roaming / "trial_queue");
  const fs::path look_alike = user / "2025-12-30-h01-clip-1765700000000.mp4";
  std::ofstream(look_alike) << "mine";
  fs::last_write_time(look_alike, fs::file_time_type::clock::now() - std::chrono::hours(48));
  testing::internal::CaptureStderr();
  clean_unqueued_files(roaming / "trial_queue", roaming / "trial_queue.json");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::exists(look_alike));
}

}  // namespace
}  // namespace velquist
