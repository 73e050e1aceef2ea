// A video played in the window on a busy machine still says `ended`. The web process is held
// still in short bursts near the clip's end, as a loaded machine holds it: WebKit's decoder then
// drops the late frames of the end, and WebKit ignores the end of stream that follows unless the
// window's script moves the stalled video to its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/gui_loop.h"
#include "platform/video/video_encoder.h"
#include "platform/webview/web_window.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/web_view_page.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

using nlohmann::json;

// The window's web process: this process's child of that name.
pid_t web_process() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 2, "%*c %d", &parent) != 1) continue;
    if (parent == ::getpid() && comm.starts_with("WebKitWebProces")) return std::stoi(name);
  }
  return 0;
}

// A busy machine's pauses: the process stopped for 200 ms, then let run for 30 ms, eight times.
void hold_in_bursts(pid_t pid) {
  for (int burst = 0; burst < 8; ++burst) {
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

// A 3-second clip at 30 frames a second, big enough that decoding its frames takes time.
std::string three_second_clip() {
  const std::filesystem::path clip = test::make_temp_dir("clip") / "clip.mp4";
  constexpr std::uint32_t kWidth = 640;
  constexpr std::uint32_t kHeight = 360;
  auto encoder = open_video_encoder(clip, kWidth, kHeight);
  if (!encoder) return "";
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  for (int n = 0; n < 90; ++n) {
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(i * 7 + n * 13);
    if (!(*encoder)->write_bottom_up(pixels, std::int64_t{n} * 333'333)) return "";
  }
  if (!(*encoder)->finish()) return "";
  return test::file_contents(clip);
}

// Plays the clip once; says "near the end" in the document once 2.2 s have played, and ends
// with how the play ended (or where it stood after 15 s without an end).
constexpr const char* kPage = R"(<!doctype html><body><script>
window.play = (round) => {
  const video = document.createElement('video');
  video.muted = true;
  document.body.append(video);
  const say = (what) => { document.documentElement.dataset[what] = String(round); };
  const near = () => {
    if (video.currentTime >= 2.2) return say('near');
    if (!video.ended) setTimeout(near, 10);
  };
  window.outcome = new Promise((resolve) => {
    video.addEventListener('ended', () => resolve('ended'));
    video.addEventListener('error', () => resolve('error'));
    setTimeout(() => resolve('no end'), 15000);
  }).then((how) => {
    const result = {how, time: video.currentTime, duration: video.duration};
    video.remove();
    say('done');
    return result;
  });
  video.src = '/clip.mp4?' + round;
  video.play().then(near, (e) => say('done'));
};
</script></body>)";

TEST(MediaEndWatch, AVideoWhoseEndTheBusyDecoderDroppedStillEnds) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  ASSERT_TRUE(gui_init());
  const std::string clip = three_second_clip();
  ASSERT_FALSE(clip.empty());
  test::StandInService service;
  test::Reply video = test::Reply::text(200, clip);
  video.content_type = "video/mp4";
  service.on("GET", "/clip.mp4", video);
  service.on("GET", "/", test::html_reply(kPage));
  WebWindowOptions options;
  options.visible = true;
  options.uri = service.url() + "/";
  options.allow_navigation = [](const std::string&, bool) { return true; };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window) << window.error().full_text();
  test::WebViewPage page(*window);
  ASSERT_TRUE(page.wait_for("typeof window.play === 'function'"));
  const pid_t web = web_process();
  ASSERT_GT(web, 0);

  // The stall meets about half the plays held so (five of eight without the script): one play
  // proves little.
  constexpr int kPlays = 8;
  for (int round = 1; round <= kPlays; ++round) {
    SCOPED_TRACE("play " + std::to_string(round));
    const std::string mark = "'" + std::to_string(round) + "'";
    page.run("window.play(" + std::to_string(round) + "); return 1;");
    ASSERT_TRUE(page.wait_for("document.documentElement.dataset.near === " + mark +
                              " || document.documentElement.dataset.done === " + mark));
    hold_in_bursts(web);
    const json played = page.run("return await window.outcome;");
    EXPECT_EQ(played.value("how", ""), "ended") << played;
    EXPECT_EQ(played["time"], played["duration"]) << played;
  }
}

}  // namespace
}  // namespace velquist
