/*
 * Builds a FaultBench whose initial state is already recording kStagedTarget, with VRChat running
 * and auto_post as given. Its capture is replaced by one that writes a three-byte video and a PNG
 * poster under the folder and base it is given. record starts a RecordNow session and drains the
 * manual runtime.
 */
#include "tests/support/staged_clip_bench.h"

#include <filesystem>
#include <string>

#include "app/engine/capture/capture_job.h"
#include "tests/support/image_fixtures.h"

namespace velquist::test {
namespace {

namespace fs = std::filesystem;

EngineState recording_with_vrchat(bool auto_post) {
  EngineState state;
  // Every setting keeps its default except auto_post.
  state.settings = default_settings();
  state.settings.auto_post = auto_post;
  state.vrchat_running = true;
  state.capture.value = CaptureState::Recording{kStagedTarget};
  return state;
}

}  // namespace

StagedClipBench::StagedClipBench(bool auto_post) : FaultBench(recording_with_vrchat(auto_post)) {
  fixture.capture = [](const fs::path& folder, std::string_view base, std::uint16_t,
                       SelfieOption) -> Result<CaptureOutput> {
    const fs::path stem = folder / std::string(base);
    // For folder /c and base "x", this gives /c/x.mp4 and /c/x.jpg; the port and the selfie option
    // are ignored.
    CaptureOutput out{fs::path(stem.string() + ".mp4"), fs::path(stem.string() + ".jpg")};
    fs::create_directories(folder);
    write_bytes(out.video, {1, 2, 3});
    write_bytes(out.poster, make_png({.rows = {200, 10, 10}}));
    return out;
  };
}

void StagedClipBench::record() {
  capture_session(engine(), CaptureSessionMode::RecordNow);
  // Runs whatever the session left queued on the manual runtime, so that the recording's follow-up
  // work has finished before record returns.
  fixture.runtime.run_all();
}

}  // namespace velquist::test
