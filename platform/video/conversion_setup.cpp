#include "platform/video/conversion_setup.h"

#include "base/large_buffer.h"

#include <mutex>
#include <system_error>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace velquist {
namespace {

// The BGRA to YUV conversion of a 4K frame takes about 40 ms on one core.
constexpr int kConversionThreads = 4;
// Slices of one frame on 3 threads. x264's default frame threads (1.5 per core), its lookahead
// and B-frames keep about 20 frames of about 12 MB each in flight at 1080p; the zero-latency
// tuning keeps about 3 and finishes a clip right after its last frame (docs/performance.md).
constexpr int kEncoderThreads = 3;
constexpr char kPreset[] = "veryfast";
constexpr char kTune[] = "zerolatency";
constexpr AVRational kTimeBase100ns{1, 10'000'000};
// The first frame's storage and the next two, which arrive while the first may still be
// converted or encoded; later ones are allocated as the queue grows.
constexpr std::size_t kPreparedFrames = 3;
// Row alignment of the converted planes, as av_frame_get_buffer gives them, and the padding
// after the last plane that SIMD readers may touch.
constexpr int kRowAlign = 64;
constexpr std::size_t kPlanePadding = 64;

int aligned(int value) { return (value + kRowAlign - 1) & ~(kRowAlign - 1); }

void release_block(void* opaque, std::uint8_t* data) {
  release_large(data, reinterpret_cast<std::size_t>(opaque));
}

}  // namespace

PreparedConversion::~PreparedConversion() {
  sws_freeContext(scaler);
  if (codec.valid()) {
    AVCodecContext* opened = codec.get();
    avcodec_free_context(&opened);
  }
}

void PreparedConversionFree::operator()(PreparedConversion* prepared) const noexcept {
  delete prepared;
}

void quiet_ffmpeg_logs() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

SwsContext* make_scaler(int width, int height) {
  SwsContext* scaler = sws_alloc_context();
  if (scaler == nullptr) return nullptr;
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
  av_opt_set_int(scaler, "threads", kConversionThreads, 0);
  if (sws_init_context(scaler, nullptr, nullptr) < 0) {
    sws_freeContext(scaler);
    return nullptr;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  return scaler;
}

FramePtr alloc_converted_frame(int width, int height) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  const int luma_pitch = aligned(width);
  const int chroma_pitch = aligned(width / 2);
  const std::size_t luma = std::size_t(luma_pitch) * height;
  const std::size_t chroma = std::size_t(chroma_pitch) * (height / 2);
  const std::size_t bytes = luma + 2 * chroma + kPlanePadding;
  std::uint8_t* block = nullptr;
  try {
    block = static_cast<std::uint8_t*>(allocate_large(bytes));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  frame->buf[0] = av_buffer_create(block, bytes, release_block, reinterpret_cast<void*>(bytes), 0);
  if (frame->buf[0] == nullptr) {
    release_large(block, bytes);
    return nullptr;
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  frame->data[0] = block;
  frame->data[1] = block + luma;
  frame->data[2] = block + luma + chroma;
  frame->linesize[0] = luma_pitch;
  frame->linesize[1] = chroma_pitch;
  frame->linesize[2] = chroma_pitch;
  return frame;
}

void configure_codec(AVCodecContext* codec, int width, int height) {
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = kTimeBase100ns;  // the frames' own 100-ns times, without rounding
  codec->framerate = {kVideoFrameRate, 1};
  codec->sample_aspect_ratio = {1, 1};
  codec->bit_rate = kVideoBitRate;
  codec->rc_max_rate = kVideoBitRate;
  codec->rc_buffer_size = static_cast<int>(kVideoBitRate);
  codec->gop_size = kVideoFrameRate;
  codec->thread_count = kEncoderThreads;
  // The conversion uses the BT.709 matrix; say so in the stream, so players agree.
  codec->colorspace = AVCOL_SPC_BT709;
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_BT709;
  codec->color_range = AVCOL_RANGE_MPEG;
  // MP4 keeps the parameter sets in the track's header.
  codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(codec->priv_data, "preset", kPreset, 0);
  av_opt_set(codec->priv_data, "tune", kTune, 0);
}

PreparedConversionPtr prepare_conversion(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || width > 16384 ||
      height > 16384) {
    return nullptr;
  }
  quiet_ffmpeg_logs();
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  PreparedConversionPtr prepared;
  try {
    prepared.reset(new PreparedConversion(w, h));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  prepared->scaler = make_scaler(w, h);
  if (prepared->scaler == nullptr) return nullptr;
  for (std::size_t i = 0; i < kPreparedFrames; ++i) {
    FramePtr frame = alloc_converted_frame(w, h);
    if (!frame) break;
    prefault_large(frame->buf[0]->data, frame->buf[0]->size);
    prepared->frames.push_back(std::move(frame));
  }
  // Opening x264 takes tens to hundreds of milliseconds, so it has a thread of its own, which
  // the encoder's transcode thread waits for. A failure here is left for the encoder to meet
  // (and report) again.
  try {
    prepared->codec = std::async(std::launch::async, [w, h]() -> AVCodecContext* {
      const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
      if (x264 == nullptr) return nullptr;
      AVCodecContext* codec = avcodec_alloc_context3(x264);
      if (codec == nullptr) return nullptr;
      configure_codec(codec, w, h);
      if (avcodec_open2(codec, x264, nullptr) < 0) avcodec_free_context(&codec);
      return codec;
    });
  } catch (const std::system_error&) {
  }
  return prepared;
}

}  // namespace velquist
