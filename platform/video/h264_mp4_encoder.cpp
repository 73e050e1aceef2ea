// The clip encoder: BGRA frames are converted to YUV 4:2:0 on the caller's thread (the
// conversion split over a few threads), queued, and encoded with libx264 and muxed into MP4 on a
// transcode thread of the encoder's own. x264 itself is opened on that thread too, unless it was
// opened beforehand (prepare_conversion): opening it takes tens to hundreds of milliseconds,
// longer than a capture may wait between two frames.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/video/conversion_setup.h"
#include "platform/video/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace velquist {
namespace {

// Frames converted but not yet encoded: as many as fit in 24 MiB, at least one (8 frames of
// 1080p YUV, a quarter of a second; 4 at 1440p, 2 at 4K). A full queue makes the writer wait, so
// a slow machine drops nothing and memory stays bounded at every size; x264 is opened before the
// first frame when the capture prepared it, so the queue need not cover its start.
constexpr std::size_t kQueueBytes = 24u << 20;

Error av_error(std::string what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Error::message(text).context(std::move(what));
}

class H264Mp4Encoder final : public VideoEncoder {
 public:
  H264Mp4Encoder(std::filesystem::path path, int width, int height)
      : path_(std::move(path)), width_(width), height_(height) {}
  ~H264Mp4Encoder() override { discard(); }

  H264Mp4Encoder(const H264Mp4Encoder&) = delete;
  H264Mp4Encoder& operator=(const H264Mp4Encoder&) = delete;

  Result<void> open(PreparedConversionPtr prepared);

  Result<void> write_top_down(std::span<const std::uint8_t> pixels, std::size_t pitch,
                              std::int64_t time_100ns) override {
    const std::size_t row = 4 * static_cast<std::size_t>(width_);
    if (pitch < row || pitch > static_cast<std::size_t>(INT32_MAX) ||
        pixels.size() < pitch * static_cast<std::size_t>(height_ - 1) + row) {
      return fail("フレームの画素数がエンコーダーの大きさに足りません");
    }
    return submit(pixels, pixels.data(), static_cast<int>(pitch), time_100ns);
  }

  Result<void> write_bottom_up(std::span<const std::uint8_t> pixels,
                               std::int64_t time_100ns) override {
    const std::size_t row = 4 * static_cast<std::size_t>(width_);
    if (pixels.size() < row * static_cast<std::size_t>(height_)) {
      return fail("フレームの画素数がエンコーダーの大きさに足りません");
    }
    // swscale walks a bottom-up buffer from its last row with a negative stride.
    return submit(pixels, pixels.data() + row * static_cast<std::size_t>(height_ - 1),
                  -static_cast<int>(row), time_100ns);
  }

  Result<void> finish() override { return close(false); }

  void discard() noexcept override { (void)close(true); }

 private:
  Result<void> open_codec();
  Result<void> submit(std::span<const std::uint8_t> pixels, const std::uint8_t* first_row,
                      int stride, std::int64_t time_100ns);
  Result<std::int64_t> next_pts(std::int64_t time_100ns);
  void transcode() noexcept;
  Result<void> encode(const AVFrame* frame);
  void record_error(Error error);
  Result<void> close(bool discarding) noexcept;
  void release() noexcept;

  const std::filesystem::path path_;
  const int width_;
  const int height_;

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  SwsContext* scaler_ = nullptr;
  FramePtr source_;             // the caller's pixels, borrowed for one conversion
  AVPacket* packet_ = nullptr;  // transcode thread only
  const AVCodec* codec_type_ = nullptr;
  std::future<AVCodecContext*> pending_codec_;  // x264 opened beforehand; transcode thread only
  bool header_written_ = false;  // transcode thread only until it is joined
  std::size_t packets_written_ = 0;  // transcode thread only until it is joined

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t queue_depth_ = 1;
  std::deque<FramePtr> queue_;
  std::vector<FramePtr> spare_;
  bool input_closed_ = false;
  std::optional<Error> error_;  // the first failure of the transcode thread

  // The writer's side.
  std::optional<std::int64_t> first_time_;
  std::optional<std::int64_t> last_pts_;
  std::optional<Result<void>> closed_;
};

Result<void> H264Mp4Encoder::open(PreparedConversionPtr prepared) {
  quiet_ffmpeg_logs();
  const std::string file = path_.string();
  int ret = avformat_alloc_output_context2(&format_, nullptr, "mp4", file.c_str());
  if (ret < 0 || format_ == nullptr) return fail(av_error("MP4 の出力を用意できません", ret));

  if (prepared && (prepared->width != width_ || prepared->height != height_)) prepared.reset();
  if (prepared) {
    std::swap(scaler_, prepared->scaler);
    pending_codec_ = std::move(prepared->codec);
    for (auto& frame : prepared->frames) spare_.push_back(std::move(frame));
    prepared.reset();
  }
  codec_type_ = avcodec_find_encoder_by_name("libx264");
  if (codec_type_ == nullptr) return fail("H.264 エンコーダー (libx264) が見つかりません");
  packet_ = av_packet_alloc();
  source_.reset(av_frame_alloc());
  if (packet_ == nullptr || !source_) {
    return fail("エンコーダーのメモリを確保できません");
  }

  // "file:" keeps a colon in the path from being read as a protocol name.
  ret = avio_open(&format_->pb, ("file:" + file).c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return fail(av_error("動画ファイルを作れません", ret));

  if (scaler_ == nullptr) scaler_ = make_scaler(width_, height_);
  if (scaler_ == nullptr) return fail("色変換を用意できません");

  const std::size_t frame_bytes =
      static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3 / 2;
  queue_depth_ = std::max<std::size_t>(1, kQueueBytes / frame_bytes);

  try {
    worker_ = std::thread([this] { transcode(); });
  } catch (const std::system_error& e) {
    return fail(Error::message(e.what()).context("エンコードのスレッドを起動できません"));
  }
  return {};
}

// Runs on the transcode thread before its first frame.
Result<void> H264Mp4Encoder::open_codec() {
  if (pending_codec_.valid()) codec_ = pending_codec_.get();
  if (codec_ == nullptr) {
    codec_ = avcodec_alloc_context3(codec_type_);
    if (codec_ == nullptr) return fail("エンコーダーのメモリを確保できません");
    configure_codec(codec_, width_, height_);
    const int ret = avcodec_open2(codec_, codec_type_, nullptr);
    if (ret < 0) return fail(av_error("H.264 エンコーダーを開けません", ret));
  }

  stream_ = avformat_new_stream(format_, nullptr);
  if (stream_ == nullptr) return fail("MP4 に映像トラックを作れません");
  int ret = avcodec_parameters_from_context(stream_->codecpar, codec_);
  if (ret < 0) return fail(av_error("MP4 に映像トラックを作れません", ret));
  stream_->time_base = codec_->time_base;
  stream_->avg_frame_rate = {kVideoFrameRate, 1};
  stream_->sample_aspect_ratio = {1, 1};

  // The movie's durations (mvhd, tkhd, the edit list) are stated in the same 100-ns units as
  // the track's: in the muxer's default milliseconds they are rounded up past the last frame's
  // end, and WebKit then takes the end of the stream for a stray one and never says `ended`.
  const std::string timescale = std::to_string(codec_->time_base.den);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "video_track_timescale", timescale.c_str(), 0);
  av_dict_set(&options, "movie_timescale", timescale.c_str(), 0);
  ret = avformat_write_header(format_, &options);
  av_dict_free(&options);
  if (ret < 0) return fail(av_error("MP4 のヘッダーを書けません", ret));
  header_written_ = true;
  return {};
}

Result<std::int64_t> H264Mp4Encoder::next_pts(std::int64_t time_100ns) {
  if (!first_time_) first_time_ = time_100ns;
  std::int64_t pts = 0;
  if (__builtin_sub_overflow(time_100ns, *first_time_, &pts)) {
    return fail("フレームの時刻が範囲外です");
  }
  // The muxer needs strictly increasing times; a capture clock never goes back, but a repeated
  // time must not lose the whole clip.
  if (last_pts_ && pts <= *last_pts_) pts = *last_pts_ + 1;
  last_pts_ = pts;
  return pts;
}

Result<void> H264Mp4Encoder::submit(std::span<const std::uint8_t> pixels,
                                    const std::uint8_t* first_row, int stride,
                                    std::int64_t time_100ns) {
  if (closed_) return fail("エンコーダーはもう閉じています");
  FramePtr frame;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return error_.has_value() || queue_.size() < queue_depth_; });
    if (error_) return fail(*error_);
    if (!spare_.empty()) {
      frame = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!frame) {
    frame = alloc_converted_frame(width_, height_);
    if (!frame) return fail("フレームのメモリを確保できません");
  }
  // The encoder may still hold a reference to a recycled frame's pictures.
  if (const int ret = av_frame_make_writable(frame.get()); ret < 0) {
    return fail(av_error("フレームのメモリを確保できません", ret));
  }
  const auto pts = next_pts(time_100ns);
  if (!pts) return fail(pts.error());
  frame->pts = *pts;

  // The threaded conversion takes frames only; the caller's pixels are lent to it in one
  // without a copy (a buffer that frees nothing).
  AVBufferRef* lent = av_buffer_create(const_cast<std::uint8_t*>(pixels.data()), pixels.size(),
                                       [](void*, std::uint8_t*) {}, nullptr,
                                       AV_BUFFER_FLAG_READONLY);
  if (lent == nullptr) return fail("フレームのメモリを確保できません");
  source_->buf[0] = lent;
  source_->data[0] = const_cast<std::uint8_t*>(first_row);
  source_->linesize[0] = stride;
  source_->width = width_;
  source_->height = height_;
  source_->format = AV_PIX_FMT_BGR0;
  const int converted = sws_scale_frame(scaler_, frame.get(), source_.get());
  av_frame_unref(source_.get());
  if (converted < 0) return fail(av_error("色を変換できません", converted));
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(frame));
  }
  changed_.notify_all();
  return {};
}

void H264Mp4Encoder::record_error(Error error) {
  {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
  }
  changed_.notify_all();
}

void H264Mp4Encoder::transcode() noexcept {
  if (auto opened = open_codec(); !opened) record_error(opened.error());
  for (;;) {
    FramePtr frame;
    bool failed = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || input_closed_; });
      if (queue_.empty()) break;
      frame = std::move(queue_.front());
      queue_.pop_front();
      failed = error_.has_value();
    }
    changed_.notify_all();
    if (!failed) {
      if (auto sent = encode(frame.get()); !sent) record_error(sent.error());
    }
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(frame));
  }
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    failed = error_.has_value();
  }
  if (!failed) {
    if (auto flushed = encode(nullptr); !flushed) record_error(flushed.error());
  }
}

// Sends one frame (or, with null, the end of input) and writes every packet that is ready.
Result<void> H264Mp4Encoder::encode(const AVFrame* frame) {
  int ret = avcodec_send_frame(codec_, frame);
  if (ret < 0) return fail(av_error("フレームをエンコードできません", ret));
  for (;;) {
    ret = avcodec_receive_packet(codec_, packet_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
    if (ret < 0) return fail(av_error("フレームをエンコードできません", ret));
    // The muxer may have chosen its own time base when the header was written.
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    ret = av_interleaved_write_frame(format_, packet_);
    if (ret < 0) return fail(av_error("動画ファイルに書き込めません", ret));
    ++packets_written_;
  }
}

Result<void> H264Mp4Encoder::close(bool discarding) noexcept {
  if (closed_) return *closed_;
  {
    std::lock_guard lock(mutex_);
    input_closed_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();

  Result<void> result;
  if (error_) result = fail(*error_);
  bool complete = false;
  if (header_written_) {
    const int ret = av_write_trailer(format_);
    complete = ret >= 0;
    if (!complete && result) result = fail(av_error("MP4 を完成できません", ret));
  }
  if (format_ != nullptr && format_->pb != nullptr) {
    const int ret = avio_closep(&format_->pb);
    if (ret < 0) {
      complete = false;
      if (result) result = fail(av_error("動画ファイルを閉じられません", ret));
    }
  }
  release();
  // A file without a header (x264 did not start) is no video at all.
  if (!header_written_ || (discarding && (!complete || packets_written_ == 0))) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  closed_ = result;
  return result;
}

void H264Mp4Encoder::release() noexcept {
  queue_.clear();
  spare_.clear();
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  source_.reset();
  av_packet_free(&packet_);
  if (pending_codec_.valid()) codec_ = pending_codec_.get();  // the transcode thread never ran
  avcodec_free_context(&codec_);
  avformat_free_context(format_);
  format_ = nullptr;
  stream_ = nullptr;
}

}  // namespace

Result<std::unique_ptr<VideoEncoder>> open_video_encoder(const std::filesystem::path& path,
                                                         std::uint32_t width,
                                                         std::uint32_t height) {
  return open_prepared_video_encoder(path, width, height, nullptr);
}

Result<std::unique_ptr<VideoEncoder>> open_prepared_video_encoder(
    const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
    PreparedConversionPtr prepared) {
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || width > 16384 ||
      height > 16384) {
    return fail("エンコーダーの大きさが不正です（" + std::to_string(width) + "x" +
                std::to_string(height) + "）");
  }
  auto encoder =
      std::make_unique<H264Mp4Encoder>(path, static_cast<int>(width), static_cast<int>(height));
  // A failed open is discarded by the destructor, which also deletes the file it created.
  if (auto opened = encoder->open(std::move(prepared)); !opened) return fail(opened.error());
  return encoder;
}

}  // namespace velquist
