#include "platform/webview/video_decoders.h"

#include <gst/gst.h>

namespace velquist {

namespace {

// The tool's clips as the demuxer of an MP4 hands them on.
constexpr const char* kClipCaps =
    "video/x-h264, stream-format=(string)avc, alignment=(string)au, profile=(string)high";
// The same stream after a parser, which may repack it in any form its output allows.
constexpr const char* kParsedClipCaps = "video/x-h264, profile=(string)high";

// The web view's decoding plugs only elements of at least this rank; an element ranked below
// it is never plugged in, so it does not count.
constexpr GstRank kWebViewRank = GST_RANK_MARGINAL;

struct FactoryList {
  GList* list;
  explicit FactoryList(GList* factories) : list(factories) {}
  ~FactoryList() { gst_plugin_feature_list_free(list); }
  FactoryList(const FactoryList&) = delete;
  FactoryList& operator=(const FactoryList&) = delete;
};

struct Caps {
  GstCaps* caps;
  explicit Caps(GstCaps* owned) : caps(owned) {}
  ~Caps() {
    if (caps != nullptr) gst_caps_unref(caps);
  }
  Caps(const Caps&) = delete;
  Caps& operator=(const Caps&) = delete;
};

bool any_takes(GList* factories, GstCaps* caps) {
  const FactoryList fitting(gst_element_factory_list_filter(factories, caps, GST_PAD_SINK, FALSE));
  return fitting.list != nullptr;
}

// What `parser` may hand on of the clips: its output pads' forms narrowed to the clips' profile.
GstCaps* parsed_output(GstElementFactory* parser, GstCaps* parsed_clip) {
  GstCaps* out = gst_caps_new_empty();
  for (const GList* t = gst_element_factory_get_static_pad_templates(parser); t != nullptr;
       t = t->next) {
    auto* pad = static_cast<GstStaticPadTemplate*>(t->data);
    if (pad->direction != GST_PAD_SRC) continue;
    GstCaps* forms = gst_static_pad_template_get_caps(pad);
    out = gst_caps_merge(out, gst_caps_intersect(forms, parsed_clip));
    gst_caps_unref(forms);
  }
  return out;
}

}  // namespace

std::optional<std::string> missing_h264_decoder_line() {
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error) == FALSE) {
    std::string line = std::string("GStreamer を初期化できないため、クリップを再生できません: ") +
                       (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return line;
  }
  const FactoryList decoders(gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, kWebViewRank));
  const Caps clip(gst_caps_from_string(kClipCaps));
  bool found = any_takes(decoders.list, clip.caps);
  // A decoder of another form of H.264 (openh264 takes only a byte stream) is reached through
  // a parser, which the web view plugs in between as it does for any stream.
  if (!found) {
    const FactoryList parsers(gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_PARSER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, kWebViewRank));
    const FactoryList clip_parsers(
        gst_element_factory_list_filter(parsers.list, clip.caps, GST_PAD_SINK, FALSE));
    const Caps parsed_clip(gst_caps_from_string(kParsedClipCaps));
    for (GList* p = clip_parsers.list; p != nullptr && !found; p = p->next) {
      const Caps handed_on(parsed_output(GST_ELEMENT_FACTORY(p->data), parsed_clip.caps));
      found = !gst_caps_is_empty(handed_on.caps) && any_takes(decoders.list, handed_on.caps);
    }
  }
  if (found) return std::nullopt;
  return "H.264 の動画デコーダーがないため、ウィンドウのページはクリップを再生できません"
         "（gstreamer1.0-libav をインストールしてください）";
}

}  // namespace velquist
