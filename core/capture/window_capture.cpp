/*
 * Records the main clip from an X11 window. It opens the display and finds the window by its exact
 * title. It measures the window frame and the client area, and computes where the client area sits
 * inside the frame as a crop. It then runs the capture on this thread, and a small adapter passes
 * each frame and the window-closed event to a ClipRecorder. After the recorder is destroyed,
 * window_clip_outcome judges the run and the video file, and removes both output files on any
 * failure.
 */
#include "core/capture/window_capture.h"

#include <string>
#include <system_error>

#include "core/capture/clip_recorder.h"
#include "platform/capture/x11_capture.h"

namespace velquist {

namespace {

constexpr std::string_view kWindowTitle = "VRChat";
// Below this a client area is an iconified window's, not a picture worth recording.
constexpr std::int32_t kMinClientSide = 16;

// Hands the capture's frames to the recorder in the recorder's own terms.
class RecorderFrames final : public x11::FrameHandler {
 public:
  explicit RecorderFrames(ClipRecorder& recorder) : recorder_(recorder) {}

  // Wraps the X11 frame as a span of pitch × height bytes, plus its timestamp in 100 ns units. The
  // stop flag goes to the recorder unchanged.
  Result<void> on_frame(const x11::Frame& frame, bool& stop) override {
    const WindowFrame window_frame{{frame.pixels, frame.pitch * frame.height},
                                   frame.pitch,
                                   frame.width,
                                   frame.height,
                                   static_cast<std::int64_t>(frame.time_100ns)};
    return recorder_.on_frame_arrived(window_frame, stop);
  }
  Result<void> on_window_closed() override { return recorder_.on_window_closed(); }

 private:
  ClipRecorder& recorder_;
};

// Errors are ignored, including a missing file, so this also works when only one of the files
// exists or neither does.
void remove_clip_files(const std::filesystem::path& video, const std::filesystem::path& poster) {
  std::error_code ignored;
  std::filesystem::remove(video, ignored);
  std::filesystem::remove(poster, ignored);
}

}  // namespace

Error window_not_found_error(const Error& lookup_error) {
  return Error::message(std::string(kWindowTitle) +
                        " のウィンドウが見つかりません: " + lookup_error.full_text());
}

// A failed run takes precedence over the file check. A run that succeeded but left a video that
// cannot be sized, or that is empty, fails too. In both cases the two files are removed before the
// error is returned.
Result<CaptureOutput> window_clip_outcome(const Result<void>& run,
                                          const std::filesystem::path& video,
                                          const std::filesystem::path& poster) {
  if (!run) {
    remove_clip_files(video, poster);
    return fail("録画に失敗しました: " + run.error().full_text());
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(video, ec);
  if (ec || size == 0) {
    remove_clip_files(video, poster);
    return fail("録画に失敗しました（VRChat が閉じられた可能性があります）");
  }
  // The window clip carries no selfie, so its selfie start is NoProblem.
  return CaptureOutput{.video = video, .poster = poster, .selfie_start = SelfieStart::NoProblem};
}

Result<CaptureOutput> capture_window_clip(const std::filesystem::path& folder,
                                          std::string_view base) {
  std::error_code ec;
  // An existing folder is not an error; only a real failure to create it is.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  auto display = x11::Display::open();
  if (!display) return fail(window_not_found_error(display.error()));
  auto window = display->find_window(kWindowTitle);
  if (!window) return fail(window_not_found_error(window.error()));
  auto frame = display->frame_bounds(*window);
  if (!frame) return fail(frame.error().context("ウィンドウの枠の位置を取得できません"));
  auto client = display->client_size(*window);
  if (!client) return fail(client.error().context("ウィンドウの中身の大きさを取得できません"));
  auto origin = display->client_origin(*window);
  if (!origin) return fail("ウィンドウの中身の位置を取得できません");
  // Checked only after all lookups succeed. A client area under 16 pixels on either side counts as
  // iconified: both 0x0 and 10x200 fail.
  if (client->width < kMinClientSide || client->height < kMinClientSide) {
    return fail("VRChat のウィンドウが最小化されているため録画できません");
  }
  // The crop is the client area's offset inside the outer frame. A client origin of (110, 130)
  // with frame left and top of (100, 100) gives a crop at (10, 30) with the client's width and
  // height.
  const ClientCrop crop{origin->x - frame->left, origin->y - frame->top, client->width,
                        client->height};

  const std::string stem(base);
  // Both files share the stem: a base of clip gives clip.mp4 and clip.jpg inside folder.
  const auto video = folder / (stem + ".mp4");
  const auto poster = folder / (stem + ".jpg");
  Result<void> run;
  {
    // The recorder goes first: discarding an encoder it still holds completes the file that
    // the outcome then looks at.
    ClipRecorder recorder(video, poster, crop);
    RecorderFrames frames(recorder);
    // Blocks on this thread until the capture ends; the result is kept so it can be judged after
    // the recorder's scope closes.
    run = display->run_capture(*window, x11::RunSettings{}, frames);
  }
  return window_clip_outcome(run, video, poster);
}

}  // namespace velquist
