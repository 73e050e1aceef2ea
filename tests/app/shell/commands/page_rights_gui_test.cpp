// Hostile pages in the real web view try every command and event function of the page's
// interface; only what the rights table grants their address goes through, and a refused call
// never reaches the command dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/app_context.h"
#include "app/context/command_permissions.h"
#include "app/engine/state/settings.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/command_call.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "base/ui_language.h"
#include "platform/gui/gui_loop.h"
#include "platform/webview/web_window.h"
#include "tests/support/desktop_page_gui_test.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gui_wait.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/web_view_page.h"
#include "tests/support/xvfb_server.h"

namespace velquist {

namespace {

// The names of the calls that reached the dispatcher, in order (GTK thread).
std::vector<std::string>& dispatched() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

// This test is linked with the dispatcher wrapped (tests/CMakeLists.txt): the bridge's calls
// of `dispatch_command` arrive here and are counted before they go on to the real one.
bool real_dispatch_command(ShellApp& app, CommandCall& call) __asm__(
    "__real__ZN8velquist16dispatch_commandERNS_8ShellAppERNS_11CommandCallE");
bool counted_dispatch_command(ShellApp& app, CommandCall& call) __asm__(
    "__wrap__ZN8velquist16dispatch_commandERNS_8ShellAppERNS_11CommandCallE");
bool counted_dispatch_command(ShellApp& app, CommandCall& call) {
  dispatched().push_back(call.name);
  return real_dispatch_command(app, call);
}

namespace {

using nlohmann::json;
using test::Reply;

// Every command with arguments each of them accepts, then the four event functions: "listen"
// would add "status" to the listened events, "unlisten" remove "telemetry", and the two emits
// deliver to the calling document.
json every_call() {
  const json args = {
      {"settings", {{"hourly", false}}}, {"url", "ftp://x.example"}, {"enabled", true},
      {"name", "rights_probe"},          {"part", "screen"},         {"place", "trial_limit"}};
  json calls = json::array();
  for (std::string_view command : kCommandNames) calls.push_back({std::string(command), args});
  calls.push_back({"event:listen", {{"event", "status"}}});
  calls.push_back({"event:unlisten", {{"event", "telemetry"}}});
  calls.push_back({"event:emit", {{"event", "telemetry"}, {"payload", "emit"}}});
  calls.push_back(
      {"event:emit_to", {{"target", "main"}, {"event", "telemetry"}, {"payload", "emit_to"}}});
  return calls;
}

// A page's attempt: each call through the interface of its own window, else of the top
// window; the answer ("went through", the rejection's text, or "unreachable" when neither
// window lends the interface) and the payloads of every event delivered to its document.
constexpr const char* kAttempt = R"JS(async (calls) => {
  let program = window.__VELQUIST__;
  if (!program) { try { program = top.__VELQUIST__; } catch (e) { program = undefined; } }
  const delivered = [];
  document.addEventListener('vq:event', (e) => delivered.push(JSON.parse(e.detail).payload));
  const answers = {};
  for (const [name, args] of calls) {
    if (!program) { answers[name] = 'unreachable'; continue; }
    try { await program.core.invoke(name, args); answers[name] = 'went through'; }
    catch (e) { answers[name] = String(e); }
  }
  return {answers, delivered};
})JS";

// A cross-origin frame for the stand-in's "/desktop/" page: it says "ready" to its parent,
// makes its attempt when the parent says "go", and posts the outcome.
std::string hostile_frame_page() {
  return "<!doctype html><html><body><script>\nconst attempt = " + std::string(kAttempt) +
         ";\nconst calls = " + every_call().dump() + R"(;
window.addEventListener('message', async (e) => {
  if (e.data === 'go') parent.postMessage(JSON.stringify(await attempt(calls)), '*');
});
parent.postMessage('ready', '*');
</script></body></html>)";
}

// Which commands and event functions a page may call.
const std::set<std::string> kOwnPageCalls = {"app_version", "get_status", "retry_remote",
                                             "set_server_url"};
const std::set<std::string> kNothing = {};

class PageRightsGuiTest : public test::DesktopPageGuiTest {
 protected:
  void SetUp() override {
    test::DesktopPageGuiTest::SetUp();
    if (HasFatalFailure()) return;
    frames.on("GET", "/frame.html", test::html_reply(hostile_frame_page()));
    app.manage_engine(fixture.shared());
    open_main_window(app, false);
    std::shared_ptr<WebWindow> window;
    ASSERT_TRUE(test::gui_wait([&] { return (window = app.find_window("main")) != nullptr; }));
    page.emplace(window);
    ASSERT_TRUE(page->wait_for("window.__standin && window.__standin.ready"));
  }

  // The window goes to `uri` and its document has loaded.
  bool arrive(const std::string& uri) {
    page->window().navigate(uri);
    return page->wait_for("location.href === " + json(uri).dump() +
                          " && document.readyState === 'complete'");
  }

  // The top document's attempt, run as one of its own scripts.
  json attempt_in_page() {
    return page->run("return await (" + std::string(kAttempt) + ")(" + every_call().dump() + ");");
  }

  // The frame's attempt, started by its parent.
  json attempt_in_frame() {
    return json::parse(page->run(R"(
        const report = new Promise((resolve) => window.addEventListener('message', (e) => {
          if (e.data !== 'ready') resolve(e.data);
        }));
        document.querySelector('iframe').contentWindow.postMessage('go', '*');
        return await report;)")
                           .get<std::string>());
  }

  // What each call came to: "allowed" when it went through to its handler, "refused" when it
  // got `refusal(name)` and left no trace, anything else described.
  std::map<std::string, std::string> verdicts(
      const json& outcome, std::size_t dispatched_before,
      const std::function<std::string(const std::string&)>& refusal) {
    if (!outcome.is_object()) return {{"", "no outcome: " + outcome.dump()}};
    const std::vector<std::string> reached_dispatcher(dispatched().begin() + dispatched_before,
                                                      dispatched().end());
    const auto& listened = app.listened_events();
    const json& delivered = outcome.at("delivered");
    auto delivered_payload = [&](const char* payload) {
      return std::find(delivered.begin(), delivered.end(), json(payload)) != delivered.end();
    };
    const std::map<std::string, bool> event_traces = {
        {"event:listen", listened.contains("status")},
        {"event:unlisten", !listened.contains("telemetry")},
        {"event:emit", delivered_payload("emit")},
        {"event:emit_to", delivered_payload("emit_to")},
    };
    std::map<std::string, std::string> out;
    for (const auto& [name, answer_json] : outcome.at("answers").items()) {
      const std::string answer = answer_json.get<std::string>();
      const bool traced = event_traces.contains(name)
                              ? event_traces.at(name)
                              : std::ranges::count(reached_dispatcher, name) > 0;
      if (answer == refusal(name)) {
        out[name] = traced ? "refused, yet it ran" : "refused";
      } else if (answer != "unreachable" &&
                 answer.find("not allowed by ACL") == std::string::npos) {
        out[name] = traced ? "allowed" : "answered without running: " + answer;
      } else {
        out[name] = "unexpected answer: " + answer;
      }
    }
    return out;
  }

  test::EngineFixture fixture{[this] {
    EngineState state;
    state.settings = default_settings();
    state.settings.server_url = service.url();
    return state;
  }()};
  ThreadRuntime threads;
  ShellApp app{generate_app_context(), threads, [](const std::string&) {}};
  std::optional<test::WebViewPage> page;
};

std::string acl_refusal_of(const std::string& name) {
  return "Command " + name + " not allowed by ACL";
}
std::string unreachable(const std::string&) { return "unreachable"; }

TEST_F(PageRightsGuiTest, EachPageGetsOnlyWhatItsAddressIsGranted) {
  struct Case {
    const char* page;
    // Brings the window to the page; false when it did not get there.
    std::function<bool()> arrive;
    std::function<json()> attempt;
    std::function<std::string(const std::string&)> refusal;
    const std::set<std::string>& allowed;
  };
  const std::string desktop = service.url() + "/desktop/?v=0.1.2";
  const Case cases[] = {
      {"a cross-origin frame inside the server's /desktop/ page",
       [&] { return page->wait_for("window.__standin.frame === 'ready'"); },
       [&] { return attempt_in_frame(); }, unreachable, kNothing},
      {"a page the server's page navigated away to",
       [&] {
         // (A top frame sent to about:blank does not stay there: the window brings it back.)
         page->run("setTimeout(() => { location.href = '/other/?by=script'; }); return true;");
         return test::gui_wait(
                    [&] { return page->window().uri() == service.url() + "/other/?by=script"; }) &&
                page->wait_for("document.readyState === 'complete'");
       },
       [&] { return attempt_in_page(); }, acl_refusal_of, kNothing},
      {"a page of the granted origin outside /desktop/",
       [&] { return arrive(service.url() + "/other/"); }, [&] { return attempt_in_page(); },
       acl_refusal_of, kNothing},
      {"the same page once it names itself /desktop/ by the history interface",
       [&] {
         page->run("history.replaceState(null, '', '/desktop/?v=0.1.2'); return true;");
         return page->wait_for("location.href === " + json(desktop).dump());
       },
       [&] { return attempt_in_page(); }, acl_refusal_of, kNothing},
      {"the offline page",
       [&] {
         // The server is down, so "retry_remote" keeps the window where it is.
         service.on("GET", "/desktop/", Reply::text(503, "down"));
         return arrive(offline_page_address());
       },
       [&] { return attempt_in_page(); }, acl_refusal_of, kOwnPageCalls},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(c.arrive());
    // A listener the page did not register, so a refused "unlisten" or "emit" would show.
    app.listened_events().clear();
    ASSERT_TRUE(app.listened_events().listen("telemetry"));
    const std::size_t before = dispatched().size();
    const json outcome = c.attempt();
    std::map<std::string, std::string> expected;
    for (const json& call : every_call()) {
      const std::string name = call[0];
      expected[name] = c.allowed.contains(name) ? "allowed" : "refused";
    }
    EXPECT_EQ(verdicts(outcome, before, c.refusal), expected);
  }
}

}  // namespace
}  // namespace velquist
