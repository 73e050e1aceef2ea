// The start-up check of the web view's H.264 decoder against GStreamer's real registry, with the
// machine's plugins and with none. GStreamer reads its plugin folders once per process, so each
// case runs in a child process of its own.
#include "platform/webview/video_decoders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {

// Prints the check's line, if any, and ends; the registry is kept in `folder`.
[[noreturn]] void check_with_registry_in(const std::filesystem::path& folder) {
  ::setenv("GST_REGISTRY", (folder / "registry.bin").c_str(), 1);
  if (auto line = missing_h264_decoder_line()) std::fprintf(stderr, "%s\n", line->c_str());
  std::exit(0);
}

TEST(VideoDecodersTest, TheMachinesDecoderIsFoundAndSaysNothing) {
  // install-deps.sh installs the decoder: a set-up without it fails here.
  EXPECT_EXIT(check_with_registry_in(test::make_temp_dir("registry")), testing::ExitedWithCode(0),
              "^$");
}

TEST(VideoDecodersTest, WithoutADecoderOneLineNamesThePackageToInstall) {
  const std::filesystem::path empty = test::make_temp_dir("no-plugins");
  EXPECT_EXIT(
      {
        ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", empty.c_str(), 1);
        ::setenv("GST_PLUGIN_PATH_1_0", empty.c_str(), 1);
        check_with_registry_in(empty);
      },
      testing::ExitedWithCode(0),
      "^H\\.264 の動画デコーダーがないため、[^\n]*gstreamer1\\.0-libav "
      "をインストールしてください[^\n]*\n$");
}

}  // namespace
}  // namespace velquist
