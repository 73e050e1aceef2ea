#include <sys/stat.h>

#include <chrono>
#include <fstream>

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
  fs::create_symlink(outside, clips / "link.mp4");
  ASSERT_EQ(::mkfifo((clips / "pipe").c_str(), 0600), 0);
  fs::last_write_time(clips / "pipe", old);
  std::ofstream(clips / "old.mp4") << "x";
  fs::last_write_time(clips / "old.mp4", old);

  testing::internal::CaptureStderr();
  clean_old_clip_files(clips);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "古い一時ファイルを 1 個消しました\n");
  EXPECT_FALSE(fs::exists(clips / "old.mp4"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(clips / "pipe")));
  EXPECT_TRUE(fs::is_symlink(clips / "link.mp4"));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace velquist
