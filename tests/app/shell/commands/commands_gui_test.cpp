// The page's commands end to end: the stand-in "/desktop/" page in the real web view calls
// them through its global interface and hears the "status" events the engine sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"
#include "app/engine/state/settings.h"
#include "app/engine/state/token_vault.h"
#include "app/runtime/runtime.h"
#include "app/shell/desktop_shell_port.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "base/ui_language.h"
#include "platform/gui/gui_loop.h"
#include "platform/secrets/secret_store.h"
#include "platform/webview/web_window.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gui_wait.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/desktop_page_gui_test.h"
#include "tests/support/engine_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/web_view_page.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

using nlohmann::json;

// Runs the page against a real engine: SetUp starts the engine and loads the page in a web view,
// with a fake clock, an in-memory secret store and real threads.
class CommandsGuiTest : public test::DesktopPageGuiTest {
 protected:
  void SetUp() override {
    test::DesktopPageGuiTest::SetUp();
    // If the base setup already failed fatally, starting the engine would only add failures.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(test::start_engine_and_page(
        app, EnginePorts{.shell = port, .clock = clock, .runtime = threads, .tokens = tokens},
        service.url(), "commands", engine, page));
  }

  // Members are built in declaration order, which later ones rely on: tokens uses secrets and port
  // uses app.
  test::FakeClock clock;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  ThreadRuntime threads;
  ShellApp app{generate_app_context(), threads, [](const std::string&) {}};
  DesktopShellPort port{app};
  // Both are filled by SetUp.
  std::shared_ptr<Engine> engine;
  std::optional<test::WebViewPage> page;
};

TEST_F(CommandsGuiTest, ThePageGetsAnswersRefusalsRawBytesAndTheStatusAfterAChange) {
  // invoke returns the command's result as JSON: ok with the value, or ok false with the error
  // text.
  EXPECT_EQ(page->invoke("app_version"), (json{{"ok", true}, {"value", "0.1.2"}}));
  EXPECT_EQ(page->invoke("arm_late_now"),
            (json{{"ok", false}, {"error", "Today's information hasn't been loaded yet"}}));
  // set_server_url is offline-page only, so the page gets the rights table's refusal.
  EXPECT_EQ(page->invoke("set_server_url", {{"url", "https://elsewhere.example"}}),
            (json{{"ok", false}, {"error", "Command set_server_url not allowed by ACL"}}));

  EXPECT_EQ(page->invoke("get_last_clip", {{"part", "screen"}}),
            (json{{"ok", false}, {"error", "There is no clip to view"}}));
  const std::filesystem::path last = engine->paths().clips_dir / "last" / "last.mp4";
  std::filesystem::create_directories(last.parent_path());
  // Four bytes including zero and 0xff: the page must receive them as the numbers 0, 1, 127 and
  // 255, not as text.
  std::ofstream(last, std::ios::binary) << std::string("\x00\x01\x7f\xff", 4);
  engine->lock_state()->of_account.last_clip = LastClip{1, false, false, false};
  EXPECT_EQ(page->invoke("get_last_clip", {{"part", "screen"}}),
            (json{{"ok", true}, {"value", {0, 1, 127, 255}}}));

  EXPECT_EQ(page->invoke("save_settings", {{"settings", {{"hourly", false}}}}),
            (json{{"ok", true}, {"value", nullptr}}));
  // The change reaches the page through a status event, so the test waits until one shows hourly
  // off.
  ASSERT_TRUE(
      page->wait_for("window.__standin.events.some(e => e.event === 'status' && "
                     "e.payload.settings.hourly === false)"));
  const json status = page->invoke("get_status");
  // The last status event the page heard must equal what get_status answers now.
  EXPECT_EQ(page->run("const s = window.__standin.events.filter(e => e.event === 'status'); "
                      "return s[s.length - 1].payload;"),
            status["value"]);
  EXPECT_EQ(status["value"]["settings"]["hourly"], false);
}

}  // namespace
}  // namespace velquist
