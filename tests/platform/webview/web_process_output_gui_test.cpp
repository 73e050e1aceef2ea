// What the web view's own processes write goes to the journal the program shares with them,
// where nothing bounds it: a page full of videos must leave it quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/gui_loop.h"
#include "platform/video/video_encoder.h"
#include "platform/webview/web_media_sinks.h"
#include "platform/webview/web_window.h"
#include "tests/support/gui_wait.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/web_view_page.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

// Standard error sent to a file for the object's life, inherited by every process started
// meanwhile: the web view's processes are started with the first window.
class ErrorOutputToFile {
 public:
  explicit ErrorOutputToFile(const std::filesystem::path& file)
      : saved_(::dup(STDERR_FILENO)),
        file_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    ::dup2(file_, STDERR_FILENO);
  }
  ErrorOutputToFile(const ErrorOutputToFile&) = delete;
  ErrorOutputToFile& operator=(const ErrorOutputToFile&) = delete;
  ~ErrorOutputToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  bool redirected() const { return saved_ >= 0 && file_ >= 0; }

 private:
  int saved_;
  int file_;
};

// The journal's lines, each within the line bound, no more than kJournalLines in all.
constexpr int kJournalLines = 20;

void expect_within_bound(const std::string& journal) {
  std::istringstream lines(journal);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size() + 1, 1024u);
  EXPECT_LE(count, kJournalLines) << journal;
}

// What the web view's processes print while a window shows `uri`, until `settled` holds in its
// page and `check` has run there. What the web process printed for the players is in the file
// before the page hears of them; a round trip through the page lets any later line of the same
// step arrive too.
std::string journal_while_showing(const std::string& uri, bool visible, const std::string& settled,
                                  const std::function<void(test::WebViewPage&)>& check) {
  const std::filesystem::path written = test::make_temp_dir("journal") / "stderr.txt";
  const ErrorOutputToFile to_file(written);
  if (!to_file.redirected()) {
    ADD_FAILURE() << "standard error was not sent to " << written;
    return "";
  }
  WebWindowOptions options;
  options.visible = visible;
  options.uri = uri;
  options.allow_navigation = [](const std::string&, bool) { return true; };
  auto window = WebWindow::create(std::move(options));
  if (!window) {
    ADD_FAILURE() << window.error().full_text();
    return "";
  }
  test::WebViewPage page(*window);
  EXPECT_TRUE(page.wait_for(settled));
  check(page);
  page.run("return 1;");
  return test::file_contents(written);
}

// The web processes started after this see the machine's GStreamer plugins but GStreamer's
// GL plugin (Debian's gstreamer1.0-gl, which WebKit's package only recommends), as on a machine
// where the package was installed without recommends, whether this machine has it or not: a
// web view that makes WebKit's GL video sink writes a line per video there.
void hide_gstreamer_gl_plugin() {
  const std::filesystem::path folder = test::make_temp_dir("plugins");
  for (const auto& entry : std::filesystem::directory_iterator(VELQUIST_GST_PLUGIN_DIR)) {
    const std::filesystem::path name = entry.path().filename();
    if (name.extension() == ".so" && name != "libgstopengl.so") {
      std::filesystem::create_symlink(entry.path(), folder / name);
    }
  }
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", folder.c_str(), 1);
  ::setenv("GST_PLUGIN_PATH_1_0", folder.c_str(), 1);
  ::setenv("GST_REGISTRY_1_0", (folder / "registry.bin").c_str(), 1);
}

// A page that makes 200 videos, each one a media player in the web process, as a service page
// showing many clips or one made to flood the journal would. The test machine has no sound
// server, as a machine without sound can have none.
TEST(WebProcessOutput, TwoHundredVideosLeaveTheJournalWithinTheBound) {
  keep_openal_out_of_web_media();  // as the program does before it starts any thread
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  ASSERT_TRUE(gui_init());
  test::StandInService service;
  service.on("GET", "/", test::html_reply(R"(<!doctype html><body><script>
    let settled = 0;
    for (let i = 0; i < 200; i++) {
      const video = document.createElement('video');
      video.preload = 'auto';
      video.muted = true;
      const done = () => { document.documentElement.dataset.settled = String(++settled); };
      video.addEventListener('error', done, {once: true});
      video.addEventListener('loadedmetadata', done, {once: true});
      video.src = '/clip-' + i + '.mp4';
      document.body.append(video);
    }
  </script></body>)"));

  expect_within_bound(journal_while_showing(service.url() + "/", false,
                                            "document.documentElement.dataset.settled === '200'",
                                            [](test::WebViewPage&) {}));
}

// Videos of a real clip that play: every player makes its video sink, which on a set-up
// lacking what the sink needs prints a line per video. WebKit makes its GL video sink, and
// without GStreamer's GL plugin writes "WebKit wasn't able to find the GL video sink
// dependencies" for each video, whenever the view composites with the GPU: the window paints
// on the CPU, so its players make WebKit's own sink, which needs nothing more. More videos
// than the bound, so a line per video passes it. (Whether each then says `ended` is the replay
// test's matter: with this many players at once WebKit now and then drops a stream's end.)
TEST(WebProcessOutput, VideosOfARealClipPlayingLeaveTheJournalWithinTheBound) {
  constexpr int kVideos = 2 * kJournalLines;
  keep_openal_out_of_web_media();
  hide_gstreamer_gl_plugin();
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  ASSERT_TRUE(gui_init());
  const std::filesystem::path clip = test::make_temp_dir("clip") / "clip.mp4";
  {
    auto encoder = open_video_encoder(clip, 64, 48);
    ASSERT_TRUE(encoder);
    const std::vector<std::uint8_t> pixels(64 * 48 * 4, 0x80);
    for (int n = 0; n < 6; ++n) ASSERT_TRUE((*encoder)->write_bottom_up(pixels, n * 333'333));
    ASSERT_TRUE((*encoder)->finish());
  }
  test::StandInService service;
  test::Reply video = test::Reply::text(200, test::file_contents(clip));
  video.content_type = "video/mp4";
  service.on("GET", "/clip.mp4", video);
  service.on("GET", "/",
             test::html_reply(R"(<!doctype html><body><script>
    const outcomes = [];
    for (let i = 0; i < )" + std::to_string(kVideos) +
                              R"(; i++) {
      const video = document.createElement('video');
      video.muted = true;
      video.width = 32;  // all in sight: WebKit holds back muted videos out of sight
      const done = how => { outcomes.push(how); document.documentElement.dataset.outcomes =
                                                    outcomes.join(' '); };
      video.addEventListener('error', () => done('error'), {once: true});
      video.addEventListener('playing', () => done('playing'), {once: true});
      video.src = '/clip.mp4?' + i;
      document.body.append(video);
      video.play().catch(e => done('refused: ' + e.name));
    }
  </script></body>)"));

  std::string all_playing;
  for (int i = 0; i < kVideos; ++i) all_playing += i == 0 ? "playing" : " playing";
  // Shown: WebKit holds back muted videos out of sight.
  expect_within_bound(journal_while_showing(
      service.url() + "/", true,
      "(document.documentElement.dataset.outcomes || '').split(' ').length === " +
          std::to_string(kVideos),
      [&](test::WebViewPage& page) {
        EXPECT_EQ(page.run("return document.documentElement.dataset.outcomes;"), all_playing);
      }));
}

}  // namespace
}  // namespace velquist
