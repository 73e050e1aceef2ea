#include "platform/webview/video_decoders.h"

#include <gst/gst.h>

namespace velquist {

namespace {

// The tool's clips as the demuxer of an MP4 hands them on.
constexpr const char* kClipCaps =
    "video/x-h264, stream-format=(string)avc, alignment=(string)au, profile=(string)high";

// The web view looks only at video decoders of at least this rank; an element ranked below it
// is never plugged in, so it does not count.
constexpr GstRank kWebViewRank = GST_RANK_MARGINAL;

}  // namespace

std::optional<std::string> missing_h264_decoder_line() {
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error) == FALSE) {
    std::string line = std::string("GStreamer を初期化できないため、クリップを再生できません: ") +
                       (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return line;
  }
  GList* decoders = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, kWebViewRank);
  GstCaps* clip = gst_caps_from_string(kClipCaps);
  GList* fitting = gst_element_factory_list_filter(decoders, clip, GST_PAD_SINK, FALSE);
  const bool found = fitting != nullptr;
  gst_plugin_feature_list_free(fitting);
  gst_plugin_feature_list_free(decoders);
  gst_caps_unref(clip);
  if (found) return std::nullopt;
  return "H.264 の動画デコーダーがないため、ウィンドウのページはクリップを再生できません"
         "（gstreamer1.0-libav をインストールしてください）";
}

}  // namespace velquist
