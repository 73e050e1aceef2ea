// The development service's whole flow with the real program, walked by the service's own page
// (--walk): pairing by device code approved on the page, the hourly slot announced, a photo in
// the stand-in VRChat's log recording a clip of the stand-in window, the staged clip posted,
// sign-out. The same pieces and settings as scripts/dev-service.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/gui_wait.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

const fs::path kPrograms = VELQUIST_BINARY_DIR "/tests/support/programs";

TEST(DevServiceTest, ItsPageWalksFromPairingToAPostedClipAndSignOut) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  const fs::path root = test::make_temp_dir("dev");
  test::ChildProcess service(
      {(kPrograms / "velquist_dev_service").string(), (root / "vrchat-logs").string(), "--walk"});
  const auto url = service.read_line(test::kGuiPatience);
  ASSERT_TRUE(url);

  // Named as the game's process is, so the tool sees VRChat running.
  fs::copy_file(kPrograms / "fake_vrchat_window", root / "VRChat.exe");
  test::ChildProcess vrchat({(root / "VRChat.exe").string(), "--close-after", "300"});
  ASSERT_EQ(vrchat.read_line(test::kGuiPatience), "ready");

  auto env = test::user_folders(root / "home", test::private_runtime_dir());
  env["VELQUIST_LANG"] = "en";
  fs::create_directories(root / "home/.config/jp.tennabrook.velquist");
  std::ofstream(root / "home/.config/jp.tennabrook.velquist/settings.json") << nlohmann::json{
      {"server_url", *url},
      {"onboarded", true},
      {"auto_post", false},
      {"log_dir", (root / "vrchat-logs").string()}}.dump();
  test::ProgramRun tool({}, env);

  std::vector<std::string> walk;
  std::vector<std::string> clips;
  const auto walk_ended = [&walk] {
    return !walk.empty() &&
           (walk.back() == "walk: signed out" || walk.back().starts_with("walk: failed"));
  };
  while (!walk_ended()) {
    const auto line = service.read_line(180s);
    ASSERT_TRUE(line) << testing::PrintToString(walk) << tool.error_output();
    (line->starts_with("clip:") ? clips : walk).push_back(*line);
  }
  EXPECT_THAT(walk, ElementsAre("walk: code shown ABCD-EFGH", "walk: paired",
                                MatchesRegex("walk: slot announced hourly [0-9][0-9]"),
                                "walk: clip recorded", "walk: clip posted", "walk: signed out"))
      << tool.error_output();
  ASSERT_EQ(clips.size(), 1u);
  // The screen clip and its poster; the selfie is off unless settings.json turns it on.
  EXPECT_THAT(clips[0], MatchesRegex(".* main\\([1-9][0-9]+ bytes\\) sub\\([1-9][0-9]+ bytes\\).*"))
      << clips[0];
}

}  // namespace
}  // namespace velquist
