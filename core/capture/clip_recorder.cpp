#include "core/capture/clip_recorder.h"

#include <algorithm>
#include <vector>

#include "core/diagnostics/diag_log.h"
#include "core/capture/frame_pixels.h"
#include "core/capture/poster_jpeg.h"

namespace velquist {
namespace {

constexpr std::int64_t kMinimumSide = 16;

// The client area clamped to the frame. All in 64 bits: the crop is the window manager's
// word and may hold any 32-bit values.
struct CutOut {
  std::int64_t x0;
  std::int64_t y0;
  std::int64_t w;  // even
  std::int64_t h;  // even
  bool too_small;
};

CutOut cut_out(const ClientCrop& c, std::int64_t frame_w, std::int64_t frame_h) {
  const std::int64_t x0 = std::min(std::max<std::int64_t>(c.x, 0), frame_w);
  const std::int64_t y0 = std::min(std::max<std::int64_t>(c.y, 0), frame_h);
  const std::int64_t width_limit =
      std::max<std::int64_t>(std::int64_t{c.w} + std::min<std::int64_t>(c.x, 0), 0);
  const std::int64_t height_limit =
      std::max<std::int64_t>(std::int64_t{c.h} + std::min<std::int64_t>(c.y, 0), 0);
  const std::int64_t w = std::min(frame_w - x0, width_limit);
  const std::int64_t h = std::min(frame_h - y0, height_limit);
  return {x0, y0, w & ~std::int64_t{1}, h & ~std::int64_t{1}, w < kMinimumSide || h < kMinimumSide};
}

std::string pitch_error(std::size_t pitch) {
  return "フレームの行のピッチが足りません（pitch=" + std::to_string(pitch) + "）";
}

}  // namespace

std::string debug_text(const ClientCrop& crop) {
  return "ClientCrop { x: " + std::to_string(crop.x) + ", y: " + std::to_string(crop.y) +
         ", w: " + std::to_string(crop.w) + ", h: " + std::to_string(crop.h) + " }";
}

ClipRecorder::ClipRecorder(std::filesystem::path video_path,
                           std::optional<std::filesystem::path> poster_path, ClientCrop crop,
                           VideoEncoderFactory open_encoder, MonotonicNow now)
    : video_path_(std::move(video_path)),
      poster_path_(std::move(poster_path)),
      crop_(crop),
      open_encoder_(std::move(open_encoder)),
      now_(std::move(now)) {}

ClipRecorder::~ClipRecorder() {
  if (encoder_) encoder_->discard();
}

Result<void> ClipRecorder::on_frame_arrived(const WindowFrame& frame, bool& stop) {
  const CutOut cut = cut_out(crop_, frame.width, frame.height);
  const auto w = static_cast<std::uint32_t>(cut.w);
  const auto h = static_cast<std::uint32_t>(cut.h);

  // Once created, the encoder is never created again: a frame arriving after the clip was
  // finished must not start a new file over the finished one.
  if (!encoder_size_) {
    if (cut.too_small) {
      return fail("録画できる大きさがありません（" + std::to_string(w) + "×" + std::to_string(h) +
                  "）。VRChat のウィンドウが最小化されているか、小さすぎます");
    }
    log_line("録画: フレーム " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
             " / クライアント範囲 " + debug_text(crop_) + " → 切り出し (" + std::to_string(cut.x0) +
             "," + std::to_string(cut.y0) + ") " + std::to_string(w) + "x" + std::to_string(h));
    auto opened = open_encoder_(video_path_, w, h);
    if (!opened) return fail(opened.error());
    encoder_ = std::move(*opened);
    encoder_size_ = {w, h};
  }
  if (!first_frame_time_) first_frame_time_ = now_();

  if (!cut.too_small) {
    const bool whole_frame = cut.x0 == 0 && cut.y0 == 0 && w == frame.width && h == frame.height &&
                             encoder_size_ == std::pair{w, h};
    auto written = whole_frame ? write_whole_frame(frame)
                               : write_cut_out(frame, static_cast<std::uint32_t>(cut.x0),
                                               static_cast<std::uint32_t>(cut.y0), w, h);
    if (!written) return written;
  }
  return stop_when_elapsed(*first_frame_time_, stop);
}

Result<void> ClipRecorder::write_whole_frame(const WindowFrame& frame) {
  if (poster_path_) {
    const auto poster = std::move(*poster_path_);
    poster_path_.reset();
    auto buffer = copy_rows_bottom_up(frame.pixels, frame.pitch, false, frame.width, frame.height);
    if (!buffer) return fail(pitch_error(frame.pitch));
    if (auto written = write_poster_jpeg(poster, *buffer, frame.width, frame.height); !written) {
      return written;
    }
  }
  if (encoder_) return encoder_->write_top_down(frame.pixels, frame.pitch, frame.time_100ns);
  return {};
}

Result<void> ClipRecorder::write_cut_out(const WindowFrame& frame, std::uint32_t x0,
                                         std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  // The box starts x0 pixels into row y0; a view of the frame is all the staging copy needs.
  const std::size_t offset = std::size_t{y0} * frame.pitch + std::size_t{x0} * 4;
  const auto box = offset <= frame.pixels.size() ? frame.pixels.subspan(offset)
                                                 : std::span<const std::uint8_t>{};
  auto buffer = copy_rows_bottom_up(box, frame.pitch, false, w, h);
  if (!buffer) return fail(pitch_error(frame.pitch));

  const auto [encoder_w, encoder_h] = *encoder_size_;
  if (w != encoder_w || h != encoder_h) {
    buffer = fit_frame_to_encoder(*buffer, w, h, encoder_w, encoder_h);
  }
  if (poster_path_) {
    const auto poster = std::move(*poster_path_);
    poster_path_.reset();
    if (auto written = write_poster_jpeg(poster, *buffer, encoder_w, encoder_h); !written) {
      return written;
    }
  }
  if (encoder_) return encoder_->write_bottom_up(*buffer, frame.time_100ns);
  return {};
}

Result<void> ClipRecorder::stop_when_elapsed(std::chrono::steady_clock::time_point first_frame_time,
                                             bool& stop) {
  if (now_() - first_frame_time < kClipDuration) return {};
  if (auto encoder = std::move(encoder_)) {
    if (auto finished = encoder->finish(); !finished) return finished;
  }
  stop = true;
  return {};
}

Result<void> ClipRecorder::on_window_closed() {
  if (auto encoder = std::move(encoder_)) encoder->discard();
  return {};
}

}  // namespace velquist
