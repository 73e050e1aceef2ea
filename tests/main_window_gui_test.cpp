// The main window in the real web view: the stand-in service's "/desktop/" page and our own
// offline page, calling commands through the page's global interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/engine/settings.h"
#include "app/runtime/runtime.h"
#include "app/shell/main_window.h"
#include "app/shell/page_bridge.h"
#include "app/shell/shell_app.h"
#include "base/ui_language.h"
#include "platform/gui/gui_loop.h"
#include "platform/webview/web_window.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

using std::chrono::seconds;
using test::Reply;
// How long a wait for the web view may take before it counts as a hang: WebKit on a loaded
// machine (the sanitizer build beside other builds) needs far more than an idle one.
constexpr auto kPatience = seconds(60);

// The own origin's pages: the offline-server test expects the window on /offline.html, where
// offline.js must run while the inline script must not, so window.inlineRan shows whether the
// page's policy let an inline script through.
const EmbeddedAsset kOwnPages[] = {
    {"/offline.html",
     "<!doctype html><html><head><style nonce=\"__VQ_STYLE_NONCE__\">body{}</style></head>"
     "<body><script>window.inlineRan = true;</script><script src=\"offline.js\"></script>"
     "</body></html>"},
    {"/offline.js", "window.offlineJsRan = true;\n"},
};

// Only the server URL differs from the defaults; it carries a path and a query so the first test
// can see get_status return it unchanged while the window itself loads /desktop/ at the server's
// root.
EngineState with_server(const std::string& url) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = url;
  return state;
}

class MainWindowGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(gui_init());
    test::serve_desktop_page(service, frames);
    // The app gets the fixture's shared engine, whose settings hold the URL built by with_server.
    app.manage_engine(fixture.shared());
  }

  // Runs open_main_window's start-up and waits for the window.
  std::shared_ptr<WebWindow> open(bool minimized) {
    // open_main_window only starts the window, so the GUI loop runs until a window named "main"
    // exists; on time-out a null pointer comes back and callers ASSERT on it.
    open_main_window(app, minimized);
    std::shared_ptr<WebWindow> window;
    EXPECT_TRUE(
        run_gui_until([&] { return (window = app.find_window("main")) != nullptr; }, kPatience));
    return window;
  }

  // Runs an async function body in the page and returns its result as JSON.
  nlohmann::json page(WebWindow& window, const std::string& body) {
    // The callback arrives on the GUI loop, so the loop runs until it fills `result`. A time-out,
    // a failed script or a failed Result all return the JSON string "script failed", which no test
    // expects, so the comparison fails instead of the parse throwing.
    std::optional<Result<std::string>> result;
    window.run_page_function(body, [&](Result<std::string> r) { result = std::move(r); });
    EXPECT_TRUE(run_gui_until([&] { return result.has_value(); }, kPatience)) << body;
    if (!result || !*result) return nlohmann::json("script failed");
    return nlohmann::json::parse(**result);
  }

  nlohmann::json invoke(WebWindow& window, const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
    // dump() quotes and escapes the command name as a JavaScript string literal, so names with
    // spaces or capitals arrive exactly as written. A rejected promise is caught and returned as
    // {ok: false, error}, so a refusal compares as plain JSON.
    return page(window, "try { return {ok: true, value: await window.__VELQUIST__.core.invoke(" +
                            nlohmann::json(command).dump() + ", " + args.dump() +
                            ")}; } catch (e) { return {ok: false, error: e}; }");
  }

  // Each poll is a full page round trip; Boolean() turns an undefined property into false, so a
  // page that is not ready yet is polled again.
  bool wait_for(WebWindow& window, const std::string& condition) {
    return run_gui_until([&] { return page(window, "return Boolean(" + condition + ");") == true; },
                         kPatience);
  }

  // The refusal and server messages are compared as English text, so the UI language is fixed for
  // the test's life.
  ScopedUiLanguage language{UiLanguage::En};
  test::XvfbServer xvfb;
  test::StandInService service;
  test::StandInService frames;
  // Must be declared after `service`, because its initialiser reads service.url() and members are
  // built in declaration order.
  test::EngineFixture fixture{with_server(service.url() + "/some/path?x=1")};
  // The URLs the app hands to its outside-opener callback, in the order they are handed over.
  std::vector<std::string> opened;
  ThreadRuntime threads;
  // The callback records the URLs instead of opening them. The app starts with the local UI
  // capability; the offline test later checks that this set changes.
  ShellApp app{AppContext{ProductConfig{}, PageAssets(kOwnPages),
                          resolve_capability(local_ui_capability()), std::nullopt},
               threads, [this](const std::string& url) { opened.push_back(url); }};
};

TEST_F(MainWindowGuiTest, RemotePageCallsWhatItsOriginWasGrantedAndGetsEventsInOrder) {
  auto window = open(false);
  ASSERT_TRUE(window);
  // The window starts at /desktop/ of the server's origin with a version query, not at the path
  // and query of the configured URL.
  EXPECT_EQ(window->uri(), service.url() + "/desktop/?v=0.1.2");
  EXPECT_EQ(window->title(), "Velquist");
  EXPECT_EQ(window->default_size(), std::make_pair(400, 680));
  EXPECT_EQ(window->min_size(), std::make_pair(360, 480));
  EXPECT_TRUE(window->visible());
  ASSERT_TRUE(
      wait_for(*window, "window.__standin && window.__standin.ready && window.__standin.frame"));

  // Neither the page nor its cross-origin frame can reach the message handler.
  EXPECT_EQ(page(*window, "return window.__standin.page;"), "undefined");
  // The frame reports, as JSON text, what it sees of its own handler and of the webkit object, and
  // whether reaching `top` was blocked.
  EXPECT_EQ(
      nlohmann::json::parse(page(*window, "return window.__standin.frame;").get<std::string>()),
      (nlohmann::json{{"own", "undefined"}, {"webkit", "undefined"}, {"top", "blocked"}}));

  // A granted command reaches its handler; the others are refused by name as sent.
  EXPECT_EQ(invoke(*window, "get_status", {{"extra", 1}})["value"]["settings"]["server_url"],
            service.url() + "/some/path?x=1");
  // Refusal goes by the exact name: a different case or a trailing space is refused like a command
  // the origin lacks, and the error repeats the name as it was sent. retry_remote, which the
  // offline page may call, is not granted here.
  for (const char* refused : {"set_server_url", "retry_remote", "Get_status", "get_status "}) {
    EXPECT_EQ(
        invoke(*window, refused, {{"url", "https://x.example"}}),
        (nlohmann::json{{"ok", false},
                        {"error", "Command " + std::string(refused) + " not allowed by ACL"}}));
  }

  // Bytes answers become an ArrayBuffer. The page answers its own pending call here, before
  // the program's answer arrives, the way the bridge does.
  EXPECT_EQ(page(*window, R"(
      const call = window.__VELQUIST__.core.invoke('app_version');
      for (let id = 1; id < 100; id++) {
        document.dispatchEvent(new CustomEvent('vq:ipc-res', {detail: JSON.stringify(
            {id, answer: JSON.stringify({ok: true, b64: 'AP8Q'})})}));
      }
      const bytes = await call;
      return {buffer: bytes instanceof ArrayBuffer, values: Array.from(new Uint8Array(bytes))};)"),
            nlohmann::json::parse(R"({"buffer":true,"values":[0,255,16]})"));

  // Each event goes to every page, and the page must see them in emit order; the empty telemetry
  // payload must arrive as null.
  emit_to_pages(app, "status", R"({"n":1,"b":true})");
  emit_to_pages(app, "status", R"({"n":2})");
  emit_to_pages(app, "telemetry", "");
  ASSERT_TRUE(wait_for(*window, "window.__standin.events.length >= 3"));
  EXPECT_EQ(page(*window, "return window.__standin.events;"),
            nlohmann::json::parse(R"([{"event":"status","payload":{"n":1,"b":true}},
                                      {"event":"status","payload":{"n":2}},
                                      {"event":"telemetry","payload":null}])"));
  // None of the calls above was a link elsewhere, so the outside opener was never used.
  EXPECT_TRUE(opened.empty());

  // A page of the same origin outside "/desktop/" may call nothing.
  page(*window, "document.getElementById('same').click(); return true;");
  // A same-origin link is followed inside the window, unlike the other links in the next test, so
  // the URI changes to /other/.
  ASSERT_TRUE(
      run_gui_until([&] { return window->uri() == service.url() + "/other/"; }, kPatience));
  ASSERT_TRUE(wait_for(*window, "window.__standin && window.__standin.refused"));
  // The ACL depends on the path as well as the origin: /other/ shares the origin with /desktop/
  // and still may not call app_version.
  EXPECT_EQ(invoke(*window, "app_version"),
            (nlohmann::json{{"ok", false}, {"error", "Command app_version not allowed by ACL"}}));
}

TEST_F(MainWindowGuiTest, LinksElsewhereOpenOutsideAndClosingHides) {
  // A minimized start still loads the page, but the window is not shown.
  auto window = open(true);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->visible());
  ASSERT_TRUE(wait_for(*window, "window.__standin && window.__standin.ready"));
  const std::string start = window->uri();

  // Four links are clicked but only three URLs are expected, so one link must open neither outside
  // nor in the window.
  for (const char* link : {"other", "mail", "file", "blank"}) {
    page(*window, "document.getElementById('" + std::string(link) + "').click(); return true;");
  }
  ASSERT_TRUE(run_gui_until([&] { return opened.size() >= 3; }, kPatience));
  // A never-true condition for 300 ms keeps the loop running, so a late extra URL or navigation
  // shows up before the checks.
  run_gui_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://elsewhere.example/page",
                                      "mailto:someone@example.com", "https://example.com/new"}));
  EXPECT_EQ(window->uri(), start);

  // A script's own navigation to another origin is refused once its response is in.
  opened.clear();
  // A scripted navigation to the `frames` origin goes to the opener. The window stays on its page,
  // and __standin.ready still being true shows the page was not reloaded.
  page(*window, "location.href = '" + frames.url() + "/frame.html'; return true;");
  ASSERT_TRUE(run_gui_until([&] { return !opened.empty(); }, kPatience));
  EXPECT_EQ(opened, std::vector<std::string>{frames.url() + "/frame.html"});
  run_gui_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(window->uri(), start);
  EXPECT_EQ(page(*window, "return window.__standin.ready;"), true);

  // Closing hides the window instead of destroying it: a value set on the page before close() is
  // still there after show(), and the URI has not changed.
  window->show();
  page(*window, "window.__standin.kept = 42; return true;");
  window->close();
  run_gui_until([&] { return !window->visible(); }, kPatience);
  EXPECT_FALSE(window->visible());
  window->show();
  EXPECT_EQ(page(*window, "return window.__standin.kept;"), 42);
  EXPECT_EQ(window->uri(), start);
}

TEST_F(MainWindowGuiTest, UnreachableServerStartsOnOurPageWhichMayRetry) {
  // A 404 for /desktop/ makes start-up fall back to the own offline page.
  service.on("GET", "/desktop/", Reply::text(404, "no"));
  auto window = open(false);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->uri(), "vqapp://localhost/offline.html");
  // Our page's script runs under the policy; an inline script without its hash does not.
  ASSERT_TRUE(wait_for(*window, "window.offlineJsRan"));
  EXPECT_EQ(page(*window, "return typeof window.inlineRan;"), "undefined");

  // The offline page is granted less than the remote one: get_last_clip and event listening are
  // refused, while retry_remote reaches its handler and reports the server's status.
  EXPECT_EQ(invoke(*window, "get_last_clip", {{"part", "main"}}),
            (nlohmann::json{{"ok", false}, {"error", "Command get_last_clip not allowed by ACL"}}));
  EXPECT_EQ(page(*window,
                 "try { await window.__VELQUIST__.event.listen('status', () => {}); "
                 "return 'listening'; } catch (e) { return e; }"),
            "Command event:listen not allowed by ACL");
  EXPECT_EQ(invoke(*window, "retry_remote"),
            (nlohmann::json{{"ok", false}, {"error", "The server is not responding (404)"}}));

  test::serve_desktop_page(service, frames);
  // The page is expected to navigate away, so the answer is thrown away and only the window's URI
  // is polled.
  window->run_page_function("window.__VELQUIST__.core.invoke('retry_remote'); return true;",
                            [](Result<std::string>) {});
  ASSERT_TRUE(run_gui_until([&] { return window->uri() == service.url() + "/desktop/?v=0.1.2"; },
                            kPatience));
  // Once on the remote page, the app's rights hold only the remote capability; the local one it
  // started with is no longer there.
  EXPECT_EQ(app.rights().capability_ids(), std::vector<std::string>{"remote-ui-1"});
}

}  // namespace
}  // namespace velquist
