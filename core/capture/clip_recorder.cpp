#include "core/capture/clip_recorder.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

#include "base/large_buffer.h"
#include "core/capture/frame_pixels.h"
#include "core/capture/poster_jpeg.h"
#include "core/diagnostics/diag_log.h"

namespace velquist {

namespace {

constexpr std::int64_t kClipDuration100ns =
    std::chrono::duration_cast<std::chrono::nanoseconds>(kClipDuration).count() / 100;
// How far short of the clip's end its last frame may start without its picture being held to
// the end: under the capture's own pace (a picture at least every 250 ms) a frame or so.
constexpr std::int64_t kHeldFrameSlack = 1'000'000;  // 100 ms
constexpr std::int64_t kMinimumSide = 16;
// Larger crops (the window manager's word, any 32-bit values) get their storage at the first
// frame, as it comes.
constexpr std::uint64_t kPreparedStorageLimit = 256u << 20;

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
      now_(std::move(now)) {
  if (crop.w < kMinimumSide || crop.h < kMinimumSide) return;
  const auto w = static_cast<std::uint32_t>(crop.w & ~1);
  const auto h = static_cast<std::uint32_t>(crop.h & ~1);
  const std::uint64_t frame_bytes = 4 * std::uint64_t{w} * h;
  if (frame_bytes > kPreparedStorageLimit) return;
  const std::uint64_t poster_bytes = poster_path_ ? frame_bytes : 0;
  try {
    prepared_ = std::async(std::launch::async, [w, h, poster_bytes] {
      Prepared prepared;
      prepared.conversion = prepare_conversion(w, h);
      try {
        prepared.poster.resize(poster_bytes);
        prefault_large(prepared.poster.data(), prepared.poster.size());
      } catch (const std::bad_alloc&) {
        prepared.poster = {};
      }
      return prepared;
    });
  } catch (const std::system_error&) {
  }
}

ClipRecorder::~ClipRecorder() {
  (void)poster_outcome(true);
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
    Prepared prepared;
    if (prepared_.valid()) prepared = prepared_.get();
    poster_storage_ = std::move(prepared.poster);
    auto opened = open_encoder_(video_path_, w, h, std::move(prepared.conversion));
    if (!opened) return fail(opened.error());
    encoder_ = std::move(*opened);
    encoder_size_ = {w, h};
  }
  if (!first_frame_time_) {
    first_frame_time_ = now_();
    first_frame_stamp_ = frame.time_100ns;
  }

  if (!cut.too_small) {
    const auto x0 = static_cast<std::uint32_t>(cut.x0);
    const auto y0 = static_cast<std::uint32_t>(cut.y0);
    auto written = write_box(frame, x0, y0, w, h);
    if (!written) return written;
    // The frame that ends the clip can be far older than the clip's end: a busy machine held it
    // on its way here (or the encoder's full queue held the write). Its picture then stands until
    // the end, so the clip still lasts its whole duration.
    const std::int64_t end = *first_frame_stamp_ + kClipDuration100ns;
    if (now_() - *first_frame_time_ >= kClipDuration && frame.time_100ns < end - kHeldFrameSlack) {
      WindowFrame held = frame;
      held.time_100ns = end;
      if (auto rewritten = write_box(held, x0, y0, w, h); !rewritten) return rewritten;
    }
  }
  if (auto poster = poster_outcome(false); !poster) return poster;
  return stop_when_elapsed(*first_frame_time_, stop);
}

Result<void> ClipRecorder::write_box(const WindowFrame& frame, std::uint32_t x0, std::uint32_t y0,
                                     std::uint32_t w, std::uint32_t h) {
  if (!encoder_) return {};  // finished or closed: late frames are dropped
  // The box starts x0 pixels into row y0 and keeps the frame's pitch: the encoder converts it
  // where it lies.
  const std::size_t offset = std::size_t{y0} * frame.pitch + std::size_t{x0} * 4;
  const auto box = offset <= frame.pixels.size() ? frame.pixels.subspan(offset)
                                                 : std::span<const std::uint8_t>{};
  if (!rows_fit(box.size(), frame.pitch, w, h)) return fail(pitch_error(frame.pitch));

  if (poster_path_) {
    if (auto started = start_poster(box, frame.pitch, w, h); !started) return started;
  }
  const auto [encoder_w, encoder_h] = *encoder_size_;
  // A window grown since the first frame is cut to the encoder's size at its top left; only a
  // shrunk one needs a padded copy.
  if (w >= encoder_w && h >= encoder_h) {
    return encoder_->write_top_down(box, frame.pitch, frame.time_100ns);
  }
  auto buffer = copy_rows_bottom_up(box, frame.pitch, false, w, h);
  if (!buffer) return fail(pitch_error(frame.pitch));
  return encoder_->write_bottom_up(fit_frame_to_encoder(*buffer, w, h, encoder_w, encoder_h),
                                   frame.time_100ns);
}

Result<void> ClipRecorder::start_poster(std::span<const std::uint8_t> box, std::size_t pitch,
                                        std::uint32_t w, std::uint32_t h) {
  auto path = std::move(*poster_path_);
  poster_path_.reset();
  // The capture reuses its buffer once this call returns, so the helper gets its own copy.
  auto buffer = flip_rows(box, pitch, w, h, std::move(poster_storage_));
  if (!buffer) return fail(pitch_error(pitch));
  try {
    poster_written_ = std::async(std::launch::async, [path = std::move(path),
                                                      buffer = std::move(*buffer), w, h,
                                                      size = *encoder_size_] {
      if (std::pair{w, h} == size) return write_poster_jpeg(path, buffer, w, h);
      return write_poster_jpeg(path, fit_frame_to_encoder(buffer, w, h, size.first, size.second),
                               size.first, size.second);
    });
  } catch (const std::system_error& e) {
    return fail(Error::message(e.what()).context("ポスターのスレッドを起動できません"));
  }
  return {};
}

Result<void> ClipRecorder::poster_outcome(bool wait) {
  if (!poster_written_.valid()) return {};
  if (!wait && poster_written_.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
    return {};
  }
  return poster_written_.get();
}

Result<void> ClipRecorder::stop_when_elapsed(std::chrono::steady_clock::time_point first_frame_time,
                                             bool& stop) {
  if (now_() - first_frame_time < kClipDuration) return {};
  if (auto poster = poster_outcome(true); !poster) return poster;
  if (auto encoder = std::move(encoder_)) {
    if (auto finished = encoder->finish(); !finished) return finished;
  }
  stop = true;
  return {};
}

Result<void> ClipRecorder::on_window_closed() {
  (void)poster_outcome(true);
  if (auto encoder = std::move(encoder_)) encoder->discard();
  return {};
}

}  // namespace velquist
