#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "core/capture/frame_pixels.h"
#include "platform/video/video_encoder.h"

namespace velquist {

// Where the window's client area lies inside a captured frame: its offset from the frame's
// top-left corner and its size, in pixels.
struct ClientCrop {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
};

// "ClientCrop { x: 8, y: 31, w: 1280, h: 720 }", as the recorder's log line shows it.
std::string debug_text(const ClientCrop& crop);

// One captured frame: BGRA pixels (alpha may be anything), rows top-down `pitch` bytes apart,
// and its capture time in 100-ns units from any origin.
struct WindowFrame {
  std::span<const std::uint8_t> pixels;
  std::size_t pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t time_100ns = 0;
};

inline constexpr std::chrono::seconds kClipDuration{3};

// Opens the encoder; `prepared` is the conversion set up for the crop's size while the capture
// started (null when that failed), to be taken over when the size is the same.
using VideoEncoderFactory = std::function<Result<std::unique_ptr<VideoEncoder>>(
    const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
    PreparedConversionPtr prepared)>;
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// The frame handler of a window recording: cuts the client area out of every frame, creates the
// encoder at the first usable frame's even size, writes the poster from that frame, feeds the
// encoder, and once the clip duration has passed since the first frame finishes the MP4 and
// asks the capture run to stop. The poster is encoded on a helper thread from a copy of the
// first frame, so the capture keeps its pace; its failure ends the run at a later frame or at
// the clip's end. Not thread-safe: the capture calls it one frame at a time.
class ClipRecorder {
 public:
  ClipRecorder(std::filesystem::path video_path, std::optional<std::filesystem::path> poster_path,
               ClientCrop crop, VideoEncoderFactory open_encoder = open_prepared_video_encoder,
               MonotonicNow now = std::chrono::steady_clock::now);
  // Waits for the poster and discards an encoder still open: the file keeps the frames it
  // received.
  ~ClipRecorder();

  ClipRecorder(const ClipRecorder&) = delete;
  ClipRecorder& operator=(const ClipRecorder&) = delete;

  // Handles one frame; sets `stop` when the capture should end. An error ends the run.
  Result<void> on_frame_arrived(const WindowFrame& frame, bool& stop);
  // The end-of-clip check: finishes the encoder and sets `stop` once the clip duration has
  // passed since `first_frame_time`.
  Result<void> stop_when_elapsed(std::chrono::steady_clock::time_point first_frame_time,
                                 bool& stop);
  // The captured window went away: the file is completed with the frames it has, once the
  // poster is written.
  Result<void> on_window_closed();

  [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> encoder_size() const {
    return encoder_size_;
  }

 private:
  Result<void> write_box(const WindowFrame& frame, std::uint32_t x0, std::uint32_t y0,
                         std::uint32_t w, std::uint32_t h);
  Result<void> start_poster(std::span<const std::uint8_t> box, std::size_t pitch, std::uint32_t w,
                            std::uint32_t h);
  // The poster's outcome once it is known; with `wait`, waits for it.
  Result<void> poster_outcome(bool wait);

  std::filesystem::path video_path_;
  std::optional<std::filesystem::path> poster_path_;  // present until the poster is written
  ClientCrop crop_;
  VideoEncoderFactory open_encoder_;
  MonotonicNow now_;
  std::unique_ptr<VideoEncoder> encoder_;  // absent before the first frame and once finished
  std::optional<std::pair<std::uint32_t, std::uint32_t>> encoder_size_;  // set once
  std::optional<std::chrono::steady_clock::time_point> first_frame_time_;
  std::optional<std::int64_t> first_frame_stamp_;  // the first frame's capture time
  std::future<Result<void>> poster_written_;       // valid from the first frame until its outcome
  // What the first frame needs for the crop's size, set up on a helper while the capture starts:
  // the encoder's conversion and the poster copy's storage, their pages already touched. Fresh
  // memory costs a page fault per 4 KiB (tens of milliseconds for a 1080p frame on some
  // machines), which the first frame would otherwise pay on the capture thread.
  struct Prepared {
    FrameBuffer poster;
    PreparedConversionPtr conversion;
  };
  std::future<Prepared> prepared_;
  FrameBuffer poster_storage_;  // from prepared_, until the poster copy takes it
};

}  // namespace velquist
