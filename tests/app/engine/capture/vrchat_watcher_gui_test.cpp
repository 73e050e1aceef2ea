// The shutter end to end: VRChat's log says a picture was taken while a slot is armed, and the
// watcher records the stand-in VRChat window on a private Xvfb into a real clip. VRChat stamps
// its lines in a zone of its own (Berlin), six hours ahead of the tool's (New York).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/engine/capture/vrchat_watcher.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_vrchat_log.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone_hold.h"
#include "tests/support/video_probe.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

const CaptureTarget kTarget{"2026-01-01", "now", SlotKind::Now, std::nullopt, std::nullopt};

TEST(VrchatWatcherGui, AScreenshotWhileArmedRecordsTheVrchatWindowWhateverZoneItStampsIn) {
  test::XvfbServer xvfb;
  if (!xvfb.running()) {
    if (test::running_in_ci()) FAIL() << "Xvfb could not be started";
    GTEST_SKIP() << "Xvfb not available";
  }
  test::FakeVrchatWindow window;
  ASSERT_TRUE(window.ready()) << "the stand-in window did not come up";

  EngineState state;
  state.settings = default_settings();
  state.settings.selfie = false;
  state.settings.auto_post = false;
  state.capture.value = CaptureState::Armed{kTarget};
  test::EngineFixture f(state);
  const test::TimeZoneHold tool_zone("America/New_York");
  test::FakeVrchatLog log(test::make_temp_dir("vrchat") / "VRChat", f.clock, std::chrono::hours(1));
  log.user_authenticated("Alice");
  VrchatWatcher watcher(
      f.shared(), [&] { return std::vector{VrchatLogFolderCandidate{log.folder()}}; },
      [] { return std::vector<std::string>{}; });
  watcher.run_pass();  // what VRChat wrote before: no shutter
  ASSERT_EQ(f.copy_state().capture, CaptureState{CaptureState::Armed{kTarget}});

  log.screenshot();
  watcher.run_pass();

  const EngineState after = f.copy_state();
  const auto* ready = std::get_if<CaptureState::Ready>(&after.capture.value);
  ASSERT_NE(ready, nullptr) << after.of_account.error.value_or("");
  EXPECT_EQ(ready->clip.target, kTarget);
  EXPECT_EQ(ready->clip.video.parent_path(), f.paths().clips_dir);
  EXPECT_FALSE(ready->clip.selfie_video.has_value());
  const auto probe = test::probe_video(ready->clip.video);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codec_name, "h264");
  EXPECT_EQ(probe->width, 1280);
  EXPECT_EQ(probe->height, 720);
  EXPECT_GE(probe->duration, 2.9);
  ASSERT_TRUE(after.preview.has_value());
  EXPECT_TRUE(after.preview->thumb.value_or("").starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(f.shell.toasts().size(), 1u);  // "Clip captured"
}

}  // namespace
}  // namespace velquist
