#pragma once

// The pieces of the clip encoder that depend only on the picture's size, set up either by the
// encoder itself or beforehand by prepare_conversion.

#include <future>
#include <memory>
#include <vector>

#include "base/error.h"
#include "platform/video/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace velquist {

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

class PreparedConversion {
 public:
  PreparedConversion(int width, int height) : width(width), height(height) {}
  ~PreparedConversion();
  PreparedConversion(const PreparedConversion&) = delete;
  PreparedConversion& operator=(const PreparedConversion&) = delete;

  const int width;
  const int height;
  SwsContext* scaler = nullptr;
  // x264 being opened on a helper thread; null when it could not be opened.
  std::future<AVCodecContext*> codec;
  std::vector<FramePtr> frames;     // converted frames' storage, its pages touched
};

// FFmpeg reports errors only (x264 tells its CPU features at every open otherwise).
void quiet_ffmpeg_logs();
// BGRX to YUV 4:2:0 with the BT.709 matrix, split over a few threads; null on failure.
SwsContext* make_scaler(int width, int height);
// A YUV 4:2:0 frame whose planes lie in one block from allocate_large (not zero-filled; the
// conversion writes it whole); null when memory runs out.
FramePtr alloc_converted_frame(int width, int height);
// The encoder's settings (docs/performance.md says why) on a fresh context of libx264.
void configure_codec(AVCodecContext* codec, int width, int height);

}  // namespace velquist
