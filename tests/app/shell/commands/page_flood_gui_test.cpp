// A hostile page in the real web view: thousands of calls at once and oversized messages. The
// page's calls go through the bridge's message handler, the path a sanitizer build must cover.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/context/page_scripts.h"
#include "app/engine/state/settings.h"
#include "app/engine/state/token_vault.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/command_pool.h"
#include "app/shell/commands/listened_events.h"
#include "app/shell/desktop_shell_port.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "base/diagnostic_lines.h"
#include "platform/secrets/secret_store.h"
#include "platform/webview/web_window.h"
#include "tests/support/desktop_page_gui_test.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_page.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gui_wait.h"
#include "tests/support/manual_runtime.h"
#include "tests/support/opened_urls.h"
#include "tests/support/temp_home.h"
#include "tests/support/web_view_page.h"

namespace velquist {
namespace {

using nlohmann::json;
using test::Reply;

class PageFloodGuiTest : public test::DesktopPageGuiTest {
 protected:
  void SetUp() override {
    test::DesktopPageGuiTest::SetUp();
    if (HasFatalFailure()) return;
    service.on("POST", "/api/device/start",
               Reply::json(R"({"device_code":"d","user_code":"U","verification_url":")" +
                           service.url() + R"(/verify","interval":5})"));
    ASSERT_NO_FATAL_FAILURE(
        test::start_engine_and_page(app, EnginePorts{port, clock, engine_runtime, tokens},
                                    service.url(), "flood", engine, page));
  }

  void TearDown() override { app.manage_engine(nullptr); }

  std::vector<std::string> opened() { return opened_urls.list(); }

  ThreadRuntime threads;
  test::OpenedUrls opened_urls;
  ShellApp app{generate_app_context(), threads, opened_urls.opener()};
  DesktopShellPort port{app};
  test::FakeClock clock;
  // The pairing polls wait here and never run.
  test::ManualRuntime engine_runtime;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  std::shared_ptr<Engine> engine;
  std::optional<test::WebViewPage> page;
};

// 5,000 pairing starts at once: every call is answered, at most two run at a time and the
// rest are refused at once; the browser opens once for the burst, and the opens it refused are
// told in one line, the count of those left out said when the line is next written. The next
// call after the burst runs, and opens the browser once the interval has passed.
TEST_F(PageFloodGuiTest, ABurstOfCallsIsAnsweredAndRefusedBeyondTheBound) {
  testing::internal::CaptureStderr();
  const json counts = page->run(R"(
    const calls = [];
    for (let i = 0; i < 5000; i++) {
      calls.push(window.__VELQUIST__.core.invoke('start_pairing').then(() => 'ok', (e) => e));
    }
    const counts = {};
    for (const r of await Promise.all(calls)) counts[r] = (counts[r] || 0) + 1;
    return counts;)");
  const std::string busy = command_busy_text("start_pairing");
  ASSERT_TRUE(counts.contains("ok") && counts.contains(busy)) << counts.dump();
  EXPECT_EQ(counts.size(), 2u) << counts.dump();
  EXPECT_EQ(counts["ok"].get<int>() + counts[busy].get<int>(), 5000);
  EXPECT_EQ(opened().size(), 1u);
  clock.advance(kEngineOpenInterval);
  EXPECT_EQ(page->invoke("start_pairing"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(opened(), std::vector<std::string>(2, service.url() + "/verify"));

  clock.advance(kLineRepeatInterval);
  EXPECT_EQ(page->invoke("start_pairing"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(page->invoke("start_pairing"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(opened().size(), 3u);
  const std::string written = testing::internal::GetCapturedStderr();
  const std::string refused = "ブラウザを開く要求が続いたため、この要求では開きません";
  std::vector<std::string> lines;
  std::istringstream stream(written);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with(refused)) lines.push_back(line);
  }
  // The burst's first open went out, later ones were refused: one line, the others left out.
  // Only starts still the newest when their reply came ask to open (an older start's page is
  // never opened), so how many were refused depends on how the replies interleaved.
  ASSERT_EQ(lines.size(), 2u) << written;
  EXPECT_EQ(lines[0], refused);
  const std::string prefix = refused + "（前回から同じ行を ";
  const std::string suffix = " 回省きました）";
  ASSERT_TRUE(lines[1].starts_with(prefix) && lines[1].ends_with(suffix)) << lines[1];
  const int left_out = std::stoi(
      lines[1].substr(prefix.size(), lines[1].size() - prefix.size() - suffix.size()));
  EXPECT_GT(left_out, 0);
  EXPECT_LE(left_out, counts["ok"].get<int>() - 2) << counts.dump();
}

// A message over the limit is answered with the error form, unread, whether it comes through
// the interface or straight to the bridge; one below the limit is read.
TEST_F(PageFloodGuiTest, AnOversizedMessageIsRefusedAndOneBelowTheLimitIsRead) {
  const std::string too_large = std::string(kMessageTooLargeText);
  EXPECT_EQ(page->run("return await window.__VELQUIST__.core.invoke('track_event', "
                      "{name: 'x'.repeat(2 * 1024 * 1024)}).then(() => 'ok', (e) => e);"),
            too_large);
  const json straight = page->run(R"(
    return await new Promise((resolve) => {
      document.addEventListener('vq:ipc-res', (e) => resolve(JSON.parse(e.detail)), {once: true});
      const request = '{"id":77,"cmd":"track_event","args":{"name":"' +
                      'y'.repeat(1024 * 1024) + '"}}';
      document.dispatchEvent(new CustomEvent('vq:ipc-req', {detail: request}));
    });)");
  EXPECT_EQ(straight,
            (json{{"id", 77}, {"answer", R"({"ok":false,"error":")" + too_large + "\"}"}}));
  EXPECT_EQ(page->run("return await window.__VELQUIST__.core.invoke('track_event', "
                      "{name: 'x'.repeat(900 * 1024)}).then(() => 'ok', (e) => e);"),
            "ok");
}

// A page listening in a loop through the real interface, to new names of 900 kB and then to
// short ones: the long names and the short ones beyond the cap are refused with the error
// form, nothing of them kept; the page's "status" listener still works.
TEST_F(PageFloodGuiTest, ListeningInALoopIsBoundedAndStatusStillArrives) {
  const json counts = page->run(R"(
    const counts = {};
    const listen = async (name) => {
      const r = await window.__VELQUIST__.event.listen(name, () => {}).then(() => 'ok', (e) => e);
      counts[r] = (counts[r] || 0) + 1;
    };
    for (let i = 0; i < 20; i++) await listen(i + 'x'.repeat(900 * 1000));
    for (let i = 0; i < 100; i++) await listen('page-' + i);
    await listen('status');
    return counts;)");
  // "status" and "telemetry" were held already, so 62 of the short names fit.
  EXPECT_EQ(counts, (json{{"ok", 63},
                          {"event:listen: an event name is at most 128 bytes long", 20},
                          {"event:listen: a page listens to at most 64 events", 38}}));
  EXPECT_EQ(app.listened_events().size(), ListenedEvents::kMaxNames);

  const auto statuses = [&] {
    return page->run("return window.__standin.events.filter((e) => e.event === 'status').length;")
        .get<int>();
  };
  const int before = statuses();
  EXPECT_EQ(page->invoke("cancel_pairing"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(test::gui_wait([&] { return statuses() > before; }));
}

}  // namespace
}  // namespace velquist
