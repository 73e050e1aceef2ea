// Recording the stand-in VRChat window on a private Xvfb into a real MP4 and poster.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostics/diag_log.h"
#include "core/capture/window_capture.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_home.h"
#include "tests/support/video_probe.h"
#include "tests/support/xvfb_server.h"
#include "base/file_text.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

// Within the error a lossy encoding leaves on a flat area.
bool near(const std::vector<std::uint8_t>& rgb, int width, int x, int y, Rgb want) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  if (rgb.size() < at + 3) return false;
  return std::abs(rgb[at] - want.r) <= 16 && std::abs(rgb[at + 1] - want.g) <= 16 &&
         std::abs(rgb[at + 2] - want.b) <= 16;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// The clip of a window that stayed open. The recorder counts the 3 s from when the first frame
// has got past the encoder's creation and keeps the first frame handled after them, every frame
// with the time it was taken: the clip holds the encoder's start-up and the lateness of that
// last frame (an unchanging window is pictured only every 250 ms), both longer on a busy
// machine. Only a gross overrun is a fault.
void expect_full_length(const test::VideoProbe& probe) {
  EXPECT_GE(probe.duration, 2.9);
  EXPECT_LT(probe.duration, 6.0);
}

class WindowCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.running()) {
      if (test::running_in_ci()) FAIL() << "Xvfb could not be started";
      GTEST_SKIP() << "Xvfb not available";
    }
    folder_ = test::make_temp_dir("clips") / "clips";
    log_ = test::make_temp_dir("log") / "dual-recording.log";
    set_log_file(log_);
  }

  void show(const std::vector<std::string>& options) {
    window_.emplace(options);
    ASSERT_TRUE(window_->ready()) << "the stand-in window did not come up";
  }

  // The red marker sits in the client's top-left corner, the rest is blue: finding them in
  // frame 0 and in the poster proves the crop left the frame out and nothing is upside down.
  void expect_marker_top_left(const fs::path& image, int width, int height) {
    const auto rgb = test::decode_frame_rgb(image, 0);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(width) * height * 3) << image;
    EXPECT_TRUE(near(rgb, width, 10, 10, kRed)) << image;
    EXPECT_TRUE(near(rgb, width, 10, height - 10, kBlue)) << image;
    EXPECT_TRUE(near(rgb, width, width / 2, 100, kBlue)) << image;
  }

  test::XvfbServer xvfb_;
  std::optional<test::FakeVrchatWindow> window_;
  fs::path folder_;
  fs::path log_;
};

TEST_F(WindowCaptureTest, NoWindowIsNotFoundAndLeavesNoFiles) {
  const auto clip = capture_window_clip(folder_, "clip-1");
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().full_text(), "VRChat のウィンドウが見つかりません: no such window");
  ASSERT_TRUE(fs::is_directory(folder_));
  EXPECT_TRUE(files_in(folder_).empty());
}

TEST_F(WindowCaptureTest, TooSmallOrMinimizedWindowIsRefused) {
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"--size", "15x600"}, {"--iconify-after", "0"}, {"--frame", "--iconify-after", "0"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    show(options);
    const auto clip = capture_window_clip(folder_, "clip-1");
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().full_text(), "VRChat のウィンドウが最小化されているため録画できません");
    EXPECT_TRUE(files_in(folder_).empty());
    window_.reset();
  }
}

TEST_F(WindowCaptureTest, RecordsTheClientAreaIntoAThreeSecondClipWithPoster) {
  struct Case {
    std::vector<std::string> options;
    std::string crop_line;  // what the recorder logs of the measured crop
  };
  const Case cases[] = {
      {{"--frame"}, "ClientCrop { x: 8, y: 31, w: 1280, h: 720 } → 切り出し (8,31) 1280x720"},
      // A bare window is the whole captured picture: the recorder's whole-frame path.
      {{}, "ClientCrop { x: 0, y: 0, w: 1280, h: 720 } → 切り出し (0,0) 1280x720"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    fs::remove_all(folder_);
    fs::remove(log_);
    show(c.options);
    const auto clip = capture_window_clip(folder_, "clip-1");
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->video, folder_ / "clip-1.mp4");
    EXPECT_EQ(clip->poster, folder_ / "clip-1.jpg");
    EXPECT_FALSE(clip->selfie_video);
    EXPECT_FALSE(clip->selfie_poster);
    EXPECT_FALSE(clip->selfie_note);
    EXPECT_EQ(clip->selfie_start, SelfieStart::NoProblem);
    EXPECT_NE(read_file_text(log_).value_or("").find(c.crop_line), std::string::npos) << read_file_text(log_).value_or("");

    const auto probe = test::probe_video(clip->video);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->video_streams, 1);
    EXPECT_EQ(probe->other_streams, 0);
    EXPECT_EQ(probe->codec_name, "h264");
    EXPECT_EQ(probe->pix_fmt, "yuv420p");
    EXPECT_EQ(probe->width, 1280);
    EXPECT_EQ(probe->height, 720);
    EXPECT_EQ(probe->sample_aspect_ratio, "1:1");
    expect_full_length(*probe);
    // A moving picture; the count a loaded machine reaches is no property of the capture.
    EXPECT_GT(probe->frames, 1);
    expect_marker_top_left(clip->video, 1280, 720);

    const auto poster = test::probe_video(clip->poster);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 1280);
    EXPECT_EQ(poster->height, 720);
    expect_marker_top_left(clip->poster, 1280, 720);
    window_.reset();
  }
}

TEST_F(WindowCaptureTest, SixteenPixelWindowIsRecorded) {
  show({"--size", "16x16"});
  const auto clip = capture_window_clip(folder_, "clip-1");
  ASSERT_TRUE(clip) << clip.error().full_text();
  const auto probe = test::probe_video(clip->video);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->width, 16);
  EXPECT_EQ(probe->height, 16);
}

TEST_F(WindowCaptureTest, UnchangingWindowStillEndsItsClip) {
  show({"--frame", "--static"});
  const auto clip = capture_window_clip(folder_, "clip-1");
  ASSERT_TRUE(clip) << clip.error().full_text();
  const auto probe = test::probe_video(clip->video);
  ASSERT_TRUE(probe);
  expect_full_length(*probe);
  expect_marker_top_left(clip->video, 1280, 720);
}

TEST_F(WindowCaptureTest, WindowClosedDuringTheClipGivesTheShorterClip) {
  // Well after the recording has begun, however busy the machine, and well before it ends.
  show({"--frame", "--close-after", "2"});
  const auto clip = capture_window_clip(folder_, "clip-1");
  ASSERT_TRUE(clip) << clip.error().full_text();
  const auto probe = test::probe_video(clip->video);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codec_name, "h264");
  EXPECT_GE(probe->frames, 1);
  EXPECT_LT(probe->duration, 2.9);
  EXPECT_TRUE(fs::exists(clip->poster));
  expect_marker_top_left(clip->video, 1280, 720);
}

// A clips folder on a disk that is full, or fills up during the clip: the recording fails
// with the reason and leaves no partial file; once there is room the next clip is whole.
TEST_F(WindowCaptureTest, AFullDiskFailsTheRecordingCleanlyAndTheNextOneIsWhole) {
  test::SmallTmpfs disk(8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no private tmpfs can be mounted here: " << disk.failure();
  const fs::path clips = disk.path() / "clips";
  fs::create_directory(clips);
  // A window whose every pixel changes makes a clip far larger than what is left.
  show({"--frame", "--full-motion"});
  for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{256} << 10}) {
    SCOPED_TRACE(room);
    disk.fill();
    disk.make_room(room);
    const auto clip = capture_window_clip(clips, "clip-1");
    ASSERT_FALSE(clip);
    EXPECT_TRUE(clip.error().full_text().starts_with("録画に失敗しました")) << clip.error().full_text();
    EXPECT_TRUE(files_in(clips).empty());
    disk.make_room();
  }

  const auto clip = capture_window_clip(clips, "clip-2");
  ASSERT_TRUE(clip) << clip.error().full_text();
  const auto probe = test::probe_video(clip->video);
  ASSERT_TRUE(probe);
  expect_full_length(*probe);
  EXPECT_TRUE(test::probe_video(clip->poster));
}

}  // namespace
}  // namespace velquist
