// What the real program says at start about the machine it was set up on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/program_run.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GStreamer's H.264 decoder ranked where the web view never plugs it in, as on a machine
// without one: the journal gets one line naming the package, and the program runs on. The
// check (which may have GStreamer scan every plugin first) starts only once the window's page
// has loaded.
TEST(SetupGuiTest, AMissingVideoDecoderIsSaidOnceWithThePackageToInstall) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  const fs::path home = test::make_temp_dir("user");
  auto folders = test::user_folders(home, test::private_runtime_dir());
  fs::create_directories(home / ".config/jp.tennabrook.velquist");
  // A server that refuses at once: the window opens on the offline page without delay.
  std::ofstream(home / ".config/jp.tennabrook.velquist/settings.json")
      << R"({"server_url":"http://127.0.0.1:9","onboarded":true})";
  folders["GST_PLUGIN_FEATURE_RANK"] = "avdec_h264:NONE,openh264dec:NONE";
  folders["VELQUIST_STARTUP_STEPS"] = "1";
  test::ProgramRun run({}, folders);

  const std::string line =
      "H.264 の動画デコーダーがないため、ウィンドウのページはクリップを再生できません"
      "（gstreamer1.0-libav をインストールしてください）\n";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!run.error_output().contains(line) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string said = run.error_output();
  ASSERT_TRUE(said.contains(line)) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
  const std::size_t loaded = said.find(" page loaded\n");
  const std::size_t check = said.find(" video decoder check\n");
  EXPECT_NE(loaded, std::string::npos) << said;
  EXPECT_NE(check, std::string::npos) << said;
  EXPECT_GT(check, loaded) << said;
  EXPECT_FALSE(run.wait(0ms)) << "the program ended: " << said;
}

}  // namespace
}  // namespace velquist
