#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine/account/account_prefs.h"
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

TEST(QueueSweep, RemovesOnlyOldQueueFilesNoClipNames) {
  const fs::path trial = test::make_temp_dir("trial_queue");
  const auto make = [&](const std::string& name, std::chrono::hours age) {
    std::ofstream(trial / name) << "x";
    fs::last_write_time(trial / name, fs::file_time_type::clock::now() - age);
  };
  QueuedClip queued;
  queued.video = trial / "2026-01-01-h13-clip-1765800000005.mp4";
  queued.poster = trial / "2026-01-01-h13-clip-1765800000005.jpg";
  queued.selfie_video = trial / "2026-01-01-h13-clip-1765800000005-selfie.mp4";
  for (const fs::path& file : {queued.video, queued.poster, *queued.selfie_video}) {
    make(file.filename(), std::chrono::hours(48));
  }
  make("2026-01-01-h13-clip-1765800000004.mp4", std::chrono::hours(25));  // left by a kill: goes
  make("2026-01-01-h13-clip-1765800000004-selfie.jpg", std::chrono::hours(25));  // goes
  make("2026-01-01-h14-clip-1765800000006.mp4", std::chrono::hours(23));  // may be queued right now
  make("notes.txt", std::chrono::hours(48));                        // not the tool's name

  testing::internal::CaptureStderr();
  clean_unqueued_files(trial, {queued});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "待ち行列にない古いファイルを 2 個消しました\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(trial)) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"2026-01-01-h13-clip-1765800000005-selfie.mp4",
                                            "2026-01-01-h13-clip-1765800000005.jpg",
                                            "2026-01-01-h13-clip-1765800000005.mp4",
                                            "2026-01-01-h14-clip-1765800000006.mp4", "notes.txt"}));

  testing::internal::CaptureStderr();
  clean_unqueued_files(trial / "missing", {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velquist
