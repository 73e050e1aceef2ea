// The outcome rules of a window recording, without a display.
#include "core/capture/window_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// The text of the lookup failure follows a colon after the fixed message.
TEST(WindowCapture, NotFoundErrorNamesTheWindowAndTheLookupFailure) {
  EXPECT_EQ(window_not_found_error(Error::message("no such window")).full_text(),
            "VRChat のウィンドウが見つかりません: no such window");
}

// Both files are kept only when the run succeeded and the video exists with at least one byte.
// Otherwise both are removed. The error quotes the run's failure when there is one, and otherwise
// gives the fixed closed-window message.
TEST(WindowCapture, OutcomeKeepsOnlyACompleteRecording) {
  struct Case {
    const char* name;
    std::optional<std::string> run_error;
    std::optional<std::size_t> video_bytes;  // absent: no video file
    std::optional<std::string> error;        // absent: the clip is returned
  };
  const std::string closed = "録画に失敗しました（VRChat が閉じられた可能性があります）";
  const Case cases[] = {
      {"run failed", "録画できる大きさがありません", 100,
       "録画に失敗しました: 録画できる大きさがありません"},
      {"no video", std::nullopt, std::nullopt, closed},
      {"empty video", std::nullopt, 0, closed},
      {"clip", std::nullopt, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = test::make_temp_dir();
    const fs::path video = folder / "clip-1.mp4";
    const fs::path poster = folder / "clip-1.jpg";
    // A poster is written in every case, so each failing case also checks that the poster is
    // deleted.
    std::ofstream(poster) << "jpeg";
    if (c.video_bytes) std::ofstream(video) << std::string(*c.video_bytes, 'v');
    // A default Result<void> counts as success here, since the clip case expects the clip back;
    // only the run-failed case carries an error.
    Result<void> run;
    if (c.run_error) run = fail(*c.run_error);

    const auto outcome = window_clip_outcome(run, video, poster);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().full_text(), *c.error);
      EXPECT_FALSE(fs::exists(video));
      EXPECT_FALSE(fs::exists(poster));
    } else {
      ASSERT_TRUE(outcome) << outcome.error().full_text();
      EXPECT_EQ(outcome->video, video);
      EXPECT_EQ(outcome->poster, poster);
      EXPECT_FALSE(outcome->selfie_video);
      EXPECT_FALSE(outcome->selfie_poster);
      EXPECT_FALSE(outcome->selfie_note);
      EXPECT_EQ(outcome->selfie_start, SelfieStart::NoProblem);
      EXPECT_TRUE(fs::exists(video));
      EXPECT_TRUE(fs::exists(poster));
    }
  }
}

}  // namespace
}  // namespace velquist
