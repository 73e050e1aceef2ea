// The start-up check of the web view's H.264 decoder against GStreamer's real registry: with
// the machine's plugins, and with chosen plugins only, each row also played by GStreamer's own
// decoding (a demuxer, then whatever parsers and decoders it plugs, as the web view's player
// does), so the check says a decoder is missing exactly when the clip does not decode.
// GStreamer reads its plugin folders once per process, so each case runs in a child process.
#include "platform/webview/video_decoders.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video/video_encoder.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// Prints the check's line, if any, and ends; the registry is kept in `folder`.
[[noreturn]] void check_with_registry_in(const fs::path& folder) {
  ::setenv("GST_REGISTRY", (folder / "registry.bin").c_str(), 1);
  if (auto line = missing_h264_decoder_line()) std::fprintf(stderr, "%s\n", line->c_str());
  std::exit(0);
}

// A folder of links to the machine's plugin files named, as the only plugins GStreamer sees.
fs::path plugins_only(const std::vector<std::string>& names) {
  const fs::path folder = test::make_temp_dir("plugins");
  for (const std::string& name : names) {
    const fs::path file = fs::path(VELQUIST_GST_PLUGIN_DIR) / ("libgst" + name + ".so");
    if (!fs::exists(file)) ADD_FAILURE() << file << " is not installed";
    fs::create_symlink(file, folder / file.filename());
  }
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", folder.c_str(), 1);
  ::setenv("GST_PLUGIN_PATH_1_0", folder.c_str(), 1);
  return folder;
}

// "decoded" when GStreamer's decoding of the file reaches its end with raw pictures, else
// "failed: " and the error it stopped with.
std::string decode(const fs::path& clip) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  const std::string description =
      "filesrc location=\"" + clip.string() + "\" ! decodebin ! video/x-raw ! fakesink sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    std::string why = std::string("failed: ") + (error != nullptr ? error->message : "no pipeline");
    g_clear_error(&error);
    return why;
  }
  g_clear_error(&error);  // a pipeline with a warning
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string outcome = "decoded";
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(message, &error, nullptr);
    outcome = std::string("failed: ") + error->message;
    g_clear_error(&error);
  }
  gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return outcome;
}

TEST(VideoDecodersTest, TheMachinesDecoderIsFoundAndSaysNothing) {
  // install-deps.sh installs the decoder: a set-up without it fails here.
  EXPECT_EXIT(check_with_registry_in(test::make_temp_dir("registry")), testing::ExitedWithCode(0),
              "^$");
}

TEST(VideoDecodersTest, TheLineComesExactlyWhenNoDecoderTheWebViewReachesIsInstalled) {
  const fs::path clip = test::make_temp_dir("clip") / "clip.mp4";
  {
    auto encoder = open_video_encoder(clip, 64, 48);
    ASSERT_TRUE(encoder);
    const std::vector<std::uint8_t> pixels(64 * 48 * 4, 0x80);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE((*encoder)->write_bottom_up(pixels, n * 333'333));
    ASSERT_TRUE((*encoder)->finish());
  }
  constexpr const char* kLine =
      "^H\\.264 の動画デコーダーがないため、[^\n]*gstreamer1\\.0-libav "
      "をインストールしてください[^\n]*\n$";
  // What the player needs besides a decoder: reading the file, finding its type, the MP4
  // demuxer, decodebin.
  const std::vector<std::string> player = {"coreelements", "typefindfunctions", "isomp4",
                                           "playback"};
  const struct {
    const char* name;
    std::vector<std::string> plugins;
    bool decodes;
  } rows[] = {
      {"libav (a decoder of the MP4's own form)", {"libav"}, true},
      {"openh264 with the parsers of plugins-bad", {"openh264", "videoparsersbad"}, true},
      {"openh264 without a parser (it takes a byte stream only)", {"openh264"}, false},
      {"no decoder", {"videoparsersbad"}, false},
      {"no plugins at all", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> with_player = row.plugins;
    if (!row.plugins.empty()) with_player.insert(with_player.end(), player.begin(), player.end());
    EXPECT_EXIT(check_with_registry_in(plugins_only(row.plugins)), testing::ExitedWithCode(0),
                row.decodes ? "^$" : kLine);
    if (row.plugins.empty()) continue;
    EXPECT_EXIT(
        {
          const fs::path folder = plugins_only(with_player);
          ::setenv("GST_REGISTRY", (folder / "registry.bin").c_str(), 1);
          std::fprintf(stderr, "%s\n", decode(clip).c_str());
          std::exit(0);
        },
        testing::ExitedWithCode(0), row.decodes ? "^decoded\n$" : "^failed: ");
  }
}

}  // namespace
}  // namespace velquist
