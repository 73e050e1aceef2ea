// The page's commands end to end: the stand-in "/desktop/" page in the real web view calls
// them through its global interface and hears the "status" events the engine sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/engine/engine.h"
#include "app/engine/settings.h"
#include "app/engine/token_vault.h"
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
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// The fixture runs a real GUI loop with an engine wired to the shell. It opens the main window and
// waits until the page reports ready, and each test then drives the page through invoke.
class CommandsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(gui_init());
    // The page is served from `service`, and the settings below point the engine's server URL at
    // this same service.
    test::serve_desktop_page(service, frames);
    EngineState initial;
    initial.settings = default_settings();
    initial.settings.server_url = service.url();
    // The engine gets the fixture's shell port, fake clock, thread runtime and token vault, plus
    // paths in a fresh temp directory, so each run starts from default settings and empty files.
    engine = std::make_shared<Engine>(
        EnginePorts{.shell = port, .clock = clock, .runtime = threads, .tokens = tokens},
        test::EngineFixture::paths_in(test::make_temp_dir("commands")), std::move(initial));
    app.manage_engine(engine);
    open_main_window(app, false);
    // The window opens asynchronously. The GUI loop is pumped for up to 10 s until a window
    // labelled "main" exists, and `window` is assigned inside the predicate.
    ASSERT_TRUE(
        run_gui_until([&] { return (window = app.find_window("main")) != nullptr; }, seconds(10)));
    // Tests start only after the page has set its ready flag.
    ASSERT_TRUE(wait_for("window.__standin && window.__standin.ready"));
  }

  // Runs an async function body in the page and returns its result as JSON.
  json page(const std::string& body) {
    // The completion callback fills this in. The loop is pumped until it is set, and after 10 s
    // the test fails with a message naming the script.
    std::optional<Result<std::string>> result;
    window->run_page_function(body, [&](Result<std::string> r) { result = std::move(r); });
    EXPECT_TRUE(run_gui_until([&] { return result.has_value(); }, seconds(10))) << body;
    // A timeout and a failed script both yield the plain string "script failed". That string never
    // equals the expected objects, so the caller's assertion fails as well.
    if (!result || !*result) return json("script failed");
    return json::parse(**result);
  }
  // The call's value ({"ok": true, "value"}) or its rejection ({"ok": false, "error"}); an
  // array buffer comes back as the list of its bytes.
  json invoke(const std::string& command, const json& args = json::object()) {
    // The command name is JSON-encoded so it stays a quoted literal, and args are inlined as an
    // object literal. Rejections are caught inside the page, so they come back as data instead of
    // as a script failure.
    return page(
        "try { const v = await window.__VELQUIST__.core.invoke(" + json(command).dump() + ", " +
        args.dump() +
        "); return {ok: true, value: v instanceof ArrayBuffer ? "
        "Array.from(new Uint8Array(v)) : v}; } catch (e) { return {ok: false, error: e}; }");
  }
  bool wait_for(const std::string& condition) {
    // Each poll is a full round trip through page(). The condition is retried until it evaluates
    // to true or 10 s pass.
    return run_gui_until([&] { return page("return Boolean(" + condition + ");") == true; },
                         seconds(10));
  }

  // The UI language is pinned to English so that error texts match the English strings below.
  ScopedUiLanguage language{UiLanguage::En};
  test::XvfbServer xvfb;
  test::StandInService service;
  test::StandInService frames;
  test::FakeClock clock;
  MemorySecretStore secrets;
  // Members are built in declaration order. secrets comes before tokens and app comes before port,
  // because each of the later ones takes the earlier one at construction.
  TokenVault tokens{secrets};
  ThreadRuntime threads;
  ShellApp app{generate_app_context(), threads, [](const std::string&) {}};
  DesktopShellPort port{app};
  std::shared_ptr<Engine> engine;
  std::shared_ptr<WebWindow> window;
};

// In turn this checks a plain value, an engine-side error, a command refused by the ACL, and a
// missing clip followed by its raw bytes. Last comes a settings change, whose status event must
// match get_status.
TEST_F(CommandsGuiTest, ThePageGetsAnswersRefusalsRawBytesAndTheStatusAfterAChange) {
  EXPECT_EQ(invoke("app_version"), (json{{"ok", true}, {"value", "0.1.2"}}));
  EXPECT_EQ(invoke("arm_late_now"),
            (json{{"ok", false}, {"error", "Today's information hasn't been loaded yet"}}));
  EXPECT_EQ(invoke("set_server_url", {{"url", "https://elsewhere.example"}}),
            (json{{"ok", false}, {"error", "Command set_server_url not allowed by ACL"}}));

  EXPECT_EQ(invoke("get_last_clip", {{"part", "screen"}}),
            (json{{"ok", false}, {"error", "There is no clip to view"}}));
  const std::filesystem::path last = engine->paths().clips_dir / "last" / "last.mp4";
  std::filesystem::create_directories(last.parent_path());
  // The explicit length of 4 keeps the leading zero byte. The bytes 0x00 and 0xff check that the
  // buffer reaches the page as raw bytes, not as text.
  std::ofstream(last, std::ios::binary) << std::string("\x00\x01\x7f\xff", 4);
  // The state is set directly, so get_last_clip finds a clip without anything being recorded.
  engine->lock_state()->last_clip = LastClip{1, false, false, false};
  EXPECT_EQ(invoke("get_last_clip", {{"part", "screen"}}),
            (json{{"ok", true}, {"value", {0, 1, 127, 255}}}));

  EXPECT_EQ(invoke("save_settings", {{"settings", {{"hourly", false}}}}),
            (json{{"ok", true}, {"value", nullptr}}));
  // The status event may arrive after the call resolves, so the test waits for one that carries
  // the new setting.
  ASSERT_TRUE(
      wait_for("window.__standin.events.some(e => e.event === 'status' && "
               "e.payload.settings.hourly === false)"));
  const json status = invoke("get_status");
  // The last status event the page heard must equal what get_status returns, so the event carries
  // the whole status.
  EXPECT_EQ(page("const s = window.__standin.events.filter(e => e.event === 'status'); "
                 "return s[s.length - 1].payload;"),
            status["value"]);
  EXPECT_EQ(status["value"]["settings"]["hourly"], false);
}

}  // namespace
}  // namespace velquist
