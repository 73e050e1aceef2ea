// The page replays the person's last clip: the stand-in VRChat window and a stand-in selfie
// sender recorded by the real recorder, the clip posted to the stand-in service, then the
// stand-in "/desktop/" page in the real web view gets each video with get_last_clip and plays
// it to its end, as the service's page does, again and again on the one page: each play must
// say `ended` (a page waits for it to offer the replay). The clip's other pictures (the
// status' preview, the posted posters) are loaded there too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/engine/capture/capture_job.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/token_vault.h"
#include "app/runtime/runtime.h"
#include "app/shell/desktop_shell_port.h"
#include "app/shell/shell_app.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/desktop_page_gui_test.h"
#include "tests/support/engine_page.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spout_sender_process.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/gui_wait.h"
#include "tests/support/mp4_durations.h"
#include "tests/support/shared_objects.h"
#include "tests/support/udp_listener.h"
#include "tests/support/web_view_page.h"

namespace velquist {
namespace {

using nlohmann::json;

// Loads `src` as an image in the page: its natural size, or the reason it did not load.
std::string image_script(const std::string& src) {
  return "const img = new Image(); img.src = " + json(src).dump() +
         "; try { await img.decode(); } catch (e) { return 'not loaded: ' + e; } "
         "return [img.naturalWidth, img.naturalHeight];";
}

// Gets the last clip's `part` as the service's page does and plays it in a video element,
// muted: how it ended, the video's size, its error and position, and how many bytes came.
std::string replay_script(const std::string& part) {
  return R"(
    const bytes = await window.__VELQUIST__.core.invoke('get_last_clip', {part: )" +
         json(part).dump() + R"(});
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    window.__replayed = video;
    const ended = new Promise(resolve => {
      video.addEventListener('ended', () => resolve('ended'));
      video.addEventListener('error', () => resolve('error'));
    });
    video.src = URL.createObjectURL(new Blob([bytes], {type: 'video/mp4'}));
    const played = await video.play().then(() => 'playing', e => 'play refused: ' + e.name);
    const how = played === 'playing' ? await ended : played;
    const result = {how, width: video.videoWidth, height: video.videoHeight,
                    error: video.error && (video.error.code + ' ' + video.error.message),
                    time: video.currentTime, duration: video.duration, bytes: bytes.byteLength};
    URL.revokeObjectURL(video.src);
    video.remove();
    return result;)";
}

// WebKit drops a stream's end that comes before the duration it was told, and which plays
// meet that depends on the machine's timing: one play proves little.
constexpr int kPlaysPerPart = 10;

// Where a play that never ended stands.
constexpr const char* kStuckVideoScript = R"(
    const video = window.__replayed;
    return {how: 'no end: ' + (video.paused ? 'paused' : 'playing') + ', ready state ' +
                 video.readyState + ', network state ' + video.networkState,
            width: video.videoWidth, height: video.videoHeight,
            error: video.error && (video.error.code + ' ' + video.error.message),
            time: video.currentTime, duration: video.duration};)";

class ClipReplayGuiTest : public test::DesktopPageGuiTest {
 protected:
  void SetUp() override {
    test::DesktopPageGuiTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vrchat.ready()) << "the stand-in window did not come up";
    ASSERT_TRUE(selfie_sender.ready()) << "the stand-in selfie sender did not come up";
    service.on("POST", "/api/clips", test::Reply::json("{}", 201));
    ASSERT_NO_FATAL_FAILURE(test::start_engine_and_page(
        app, EnginePorts{.shell = port, .clock = clock, .runtime = threads, .tokens = tokens},
        service.url(), "replay", engine, page));
    auto state = engine->lock_state();
    state->settings.token = "tok-1";
    state->settings.selfie = true;
    state->settings.auto_post = false;
    state->settings.osc_port = osc.port();
    state->of_account.account = MeUser{"u1", "Player", std::nullopt, false};
    state->of_account.me_loaded = true;
  }

  // What the shutter does: the armed slot records with the real recorder, on a thread of its
  // own while the page's window keeps running.
  void record_clip() {
    engine->lock_state()->capture.value =
        CaptureState::Recording{{"2026-01-01", "now", SlotKind::Now}};
    std::atomic<bool> done = false;
    std::thread recorder([&] {
      capture_session(*engine, CaptureSessionMode::RecordNow);
      done = true;
    });
    const bool finished = test::gui_wait([&] { return done.load(); });
    recorder.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(std::holds_alternative<CaptureState::Ready>(engine->lock_state()->capture.value))
        << engine->lock_state()->of_account.error.value_or("no error");
  }

  // The posted part `name`, served back by the stand-in as the service shows it.
  std::string serve_posted(const std::string& name) {
    for (const auto& request : service.requests()) {
      for (const auto& part : request.parts) {
        if (request.path != "/api/clips" || part.name != name) continue;
        const std::string path = "/posted/" + name + ".jpg";
        test::Reply reply = test::Reply::text(200, part.content);
        reply.content_type = part.content_type;
        service.on("GET", path, std::move(reply));
        return service.url() + path;
      }
    }
    ADD_FAILURE() << "no part " << name << " was posted";
    return "";
  }

  test::PrivateSharedPrefix shared_prefix;
  test::FakeVrchatWindow vrchat;
  test::FakeSpoutSenderProcess selfie_sender{{"--size", "640x360"}};
  test::UdpListener osc;
  test::FakeClock clock;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  ThreadRuntime threads;
  ShellApp app{generate_app_context(), threads, [](const std::string&) {}};
  DesktopShellPort port{app};
  std::shared_ptr<Engine> engine;
  std::optional<test::WebViewPage> page;
};

TEST_F(ClipReplayGuiTest, ThePagePlaysThePostedClipAndItsSelfieToTheirEnds) {
  ASSERT_NO_FATAL_FAILURE(record_clip());

  // The status shows the clip waiting to be posted by its preview.
  ASSERT_TRUE(page->wait_for(
      "window.__standin.events.some(e => e.event === 'status' && e.payload.preview && "
      "e.payload.preview.thumb)"));
  const json thumb = page->run(
      "const s = window.__standin.events.filter(e => e.event === 'status' && e.payload.preview);"
      "return s[s.length - 1].payload.preview.thumb;");
  ASSERT_TRUE(thumb.is_string()) << thumb;
  EXPECT_EQ(page->run(image_script(thumb.get<std::string>())), json::array({320, 180}));

  EXPECT_EQ(page->invoke("post_staged"), (json{{"ok", true}, {"value", nullptr}}));
  ASSERT_EQ(service.request_count("/api/clips", "POST"), 1u);
  ASSERT_TRUE(engine->lock_state()->of_account.last_clip.has_value());
  std::size_t posted_main = 0;
  std::size_t posted_selfie = 0;
  const auto requests = service.requests();
  for (const auto& part : requests.back().parts) {
    if (part.name == "main") posted_main = part.content.size();
    if (part.name == "selfie") posted_selfie = part.content.size();
  }
  ASSERT_GT(posted_selfie, 0u) << "no selfie was posted";

  const struct {
    const char* part;
    const char* file;
    const char* poster;
    int width;
    int height;
    std::size_t bytes;
  } clips[] = {
      {"screen", "last.mp4", "sub", 1280, 720, posted_main},
      {"selfie", "last-selfie.mp4", "selfie_poster", 640, 360, posted_selfie},
  };
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.part);
    // The movie ends where its last frame does, in the file's own units.
    std::string why;
    const auto d = test::read_mp4_durations(engine->paths().clips_dir / "last" / clip.file, &why);
    ASSERT_TRUE(d) << why;
    EXPECT_TRUE(
        test::same_time(d->movie_duration, d->movie_timescale, d->samples_end, d->media_timescale))
        << d->movie_duration << " / " << d->movie_timescale << " against " << d->samples_end
        << " / " << d->media_timescale;
    const std::string poster = serve_posted(clip.poster);
    EXPECT_EQ(page->run(image_script(poster)), json::array({clip.width, clip.height}));
    // A play that never ends waits out the ceiling: the plays after it would only repeat it.
    int ended = 0;
    for (int play = 1; play <= kPlaysPerPart && ended == play - 1; ++play) {
      SCOPED_TRACE("play " + std::to_string(play));
      json played = page->run(replay_script(clip.part));
      if (!played.is_object()) played = page->run(kStuckVideoScript);
      if (played.value("how", "") == "ended") ++ended;
      EXPECT_EQ(played.value("how", ""), "ended") << played;
      EXPECT_EQ(played["error"], nullptr) << played;
      EXPECT_EQ(played["width"], clip.width) << played;
      EXPECT_EQ(played["height"], clip.height) << played;
      EXPECT_EQ(played["bytes"], clip.bytes) << played;
      // Played through, not stopped at its first frame.
      EXPECT_GE(played.value("time", 0.0), 2.5) << played;
      EXPECT_EQ(played["time"], played["duration"]) << played;
    }
    EXPECT_EQ(ended, kPlaysPerPart);
  }
}

}  // namespace
}  // namespace velquist
