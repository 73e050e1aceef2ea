// The main window in the real web view: the stand-in service's "/desktop/" page and our own
// offline page, calling commands through the page's global interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/engine/state/settings.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/page_bridge.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "base/diagnostic_lines.h"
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

using test::Reply;

const EmbeddedAsset kOwnPages[] = {
    {"/offline.html",
     "<!doctype html><html><head><style nonce=\"__VQ_STYLE_NONCE__\">body{}</style></head>"
     "<body><script>window.inlineRan = true;</script><script src=\"offline.js\"></script>"
     "</body></html>"},
    {"/offline.js", "window.offlineJsRan = true;\n"},
};

EngineState with_server(const std::string& url) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = url;
  return state;
}

class MainWindowGuiTest : public test::DesktopPageGuiTest {
 public:
  void SetUp() override {
    test::DesktopPageGuiTest::SetUp();
    if (HasFatalFailure()) return;
    app.manage_engine(fixture.shared());
  }

  // Runs open_main_window's start-up and waits for the window, whose page `page` drives.
  std::shared_ptr<WebWindow> open(bool minimized) {
    open_main_window(app, minimized);
    std::shared_ptr<WebWindow> window;
    EXPECT_TRUE(test::gui_wait([&] { return (window = app.find_window("main")) != nullptr; }));
    page.emplace(window);
    return window;
  }

  void advance(std::chrono::milliseconds by) { fixture.clock.advance(by); }

  test::EngineFixture fixture{with_server(service.url() + "/some/path?x=1")};
  std::vector<std::string> opened;
  ThreadRuntime threads;
  ShellApp app{AppContext{ProductConfig{}, PageAssets(kOwnPages),
                          resolve_capability(local_ui_capability()), std::nullopt},
               threads, [this](const std::string& url) { opened.push_back(url); }};
  std::optional<test::WebViewPage> page;
};

TEST_F(MainWindowGuiTest, RemotePageCallsWhatItsOriginWasGrantedAndGetsEventsInOrder) {
  auto window = open(false);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->uri(), service.url() + "/desktop/?v=0.1.2");
  EXPECT_EQ(window->title(), "Velquist");
  EXPECT_EQ(window->default_size(), std::make_pair(400, 680));
  EXPECT_EQ(window->min_size(), std::make_pair(360, 480));
  EXPECT_TRUE(window->visible());
  ASSERT_TRUE(
      page->wait_for("window.__standin && window.__standin.ready && window.__standin.frame"));

  // Neither the page nor its cross-origin frame can reach the message handler.
  EXPECT_EQ(page->run("return window.__standin.page;"), "undefined");
  EXPECT_EQ(nlohmann::json::parse(page->run("return window.__standin.frame;").get<std::string>()),
            (nlohmann::json{{"own", "undefined"}, {"webkit", "undefined"}, {"top", "blocked"}}));

  // A granted command reaches its handler; the others are refused by name as sent.
  EXPECT_EQ(page->invoke("get_status", {{"extra", 1}})["value"]["settings"]["server_url"],
            service.url() + "/some/path?x=1");
  for (const char* refused : {"set_server_url", "retry_remote", "Get_status", "get_status "}) {
    EXPECT_EQ(
        page->invoke(refused, {{"url", "https://x.example"}}),
        (nlohmann::json{{"ok", false},
                        {"error", "Command " + std::string(refused) + " not allowed by ACL"}}));
  }

  // Bytes answers become an ArrayBuffer. The page answers its own pending call here, before
  // the program's answer arrives, the way the bridge does.
  EXPECT_EQ(page->run(R"(
      const call = window.__VELQUIST__.core.invoke('app_version');
      for (let id = 1; id < 100; id++) {
        document.dispatchEvent(new CustomEvent('vq:ipc-res', {detail: JSON.stringify(
            {id, answer: JSON.stringify({ok: true, b64: 'AP8Q'})})}));
      }
      const bytes = await call;
      return {buffer: bytes instanceof ArrayBuffer, values: Array.from(new Uint8Array(bytes))};)"),
            nlohmann::json::parse(R"({"buffer":true,"values":[0,255,16]})"));

  emit_to_pages(app, "status", R"({"n":1,"b":true})");
  emit_to_pages(app, "status", R"({"n":2})");
  emit_to_pages(app, "telemetry", "");
  ASSERT_TRUE(page->wait_for("window.__standin.events.length >= 3"));
  EXPECT_EQ(page->run("return window.__standin.events;"),
            nlohmann::json::parse(R"([{"event":"status","payload":{"n":1,"b":true}},
                                      {"event":"status","payload":{"n":2}},
                                      {"event":"telemetry","payload":null}])"));
  EXPECT_TRUE(opened.empty());

  // A page of the same origin outside "/desktop/" may call nothing.
  page->run("document.getElementById('same').click(); return true;");
  ASSERT_TRUE(test::gui_wait([&] { return window->uri() == service.url() + "/other/"; }));
  ASSERT_TRUE(page->wait_for("window.__standin && window.__standin.refused"));
  EXPECT_EQ(page->invoke("app_version"),
            (nlohmann::json{{"ok", false}, {"error", "Command app_version not allowed by ACL"}}));
}

TEST_F(MainWindowGuiTest, LinksElsewhereOpenOutsideAndClosingHides) {
  auto window = open(true);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->visible());
  ASSERT_TRUE(page->wait_for("window.__standin && window.__standin.ready"));
  const std::string start = window->uri();

  for (const char* link : {"other", "mail", "file", "blank"}) {
    page->run("document.getElementById('" + std::string(link) + "').click(); return true;");
  }
  ASSERT_TRUE(test::gui_wait([&] { return opened.size() >= 3; }));
  run_gui_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://elsewhere.example/page",
                                      "mailto:someone@example.com", "https://example.com/new"}));
  EXPECT_EQ(window->uri(), start);

  // A script's own navigation to another origin is refused once its response is in.
  opened.clear();
  page->run("location.href = '" + frames.url() + "/frame.html'; return true;");
  ASSERT_TRUE(test::gui_wait([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{frames.url() + "/frame.html"});
  run_gui_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(window->uri(), start);
  EXPECT_EQ(page->run("return window.__standin.ready;"), true);

  window->show();
  page->run("window.__standin.kept = 42; return true;");
  window->close();
  test::gui_wait([&] { return !window->visible(); });
  EXPECT_FALSE(window->visible());
  window->show();
  EXPECT_EQ(page->run("return window.__standin.kept;"), 42);
  EXPECT_EQ(window->uri(), start);
  // The page kept its channel to the program through the hidden spell.
  EXPECT_EQ(page->invoke("get_status")["value"]["settings"]["server_url"],
            service.url() + "/some/path?x=1");
}

// A script that sends the top frame where the window does not keep it (a document without an
// address of its own, or our scheme at another host or file) would leave the window blank or
// on our page where our rights do not know it: the window goes back to the service's page, or
// never leaves it. Our own offline page is the one address of our scheme it goes to.
TEST_F(MainWindowGuiTest, TopFrameSentWhereTheWindowDoesNotKeepItComesBack) {
  auto window = open(false);
  ASSERT_TRUE(window);
  const std::string remote = window->uri();
  enum class Outcome { Replaced, Refused, Ours };
  const struct {
    const char* name;
    const char* target;  // an expression in the page
    Outcome outcome;
  } cases[] = {
      {"about", "'about:blank'", Outcome::Replaced},
      // WebKit itself refuses a script's top-frame navigation to data:.
      {"data", "'data:text/html,<p>left</p>'", Outcome::Refused},
      // A blob: address has the origin of the page that made it, and a response the filter
      // refuses.
      {"blob", "URL.createObjectURL(new Blob(['<p>left</p>'], {type: 'text/html'}))",
       Outcome::Refused},
      {"our scheme, no such page", "'vqapp://localhost/nope.html'", Outcome::Refused},
      {"our page at another host", "'vqapp://evil.example/offline.html'", Outcome::Refused},
      {"our script as a page", "'vqapp://localhost/offline.js'", Outcome::Refused},
      {"our page", "'vqapp://localhost/offline.html'", Outcome::Ours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own: the returns of the one before lie outside the window's limit.
    fixture.clock.advance(kTopFrameReturnWindow);
    if (window->uri() != remote) window->navigate(remote);
    ASSERT_TRUE(page->wait_for("window.__standin && window.__standin.ready"));
    page->run("window.__standin.old = true; return true;");
    page->run("location.href = " + std::string(c.target) + "; return true;");
    if (c.outcome == Outcome::Ours) {
      ASSERT_TRUE(test::gui_wait([&] {
        return window->uri() == "vqapp://localhost/offline.html" &&
               page->try_run("return !!window.offlineJsRan;", std::chrono::milliseconds(500)) ==
                   true;
      })) << window->uri();
      EXPECT_EQ(page->invoke("app_version"), (nlohmann::json{{"ok", true}, {"value", "0.1.2"}}));
      continue;
    }
    if (c.outcome == Outcome::Refused) {
      run_gui_until([] { return false; }, std::chrono::milliseconds(1000));
    }
    // The service's page (a fresh document where the navigation went through, the same one
    // where it was refused), nothing else left in the window.
    const std::string shown =
        c.outcome == Outcome::Replaced ? "!window.__standin.old" : "window.__standin.old";
    ASSERT_TRUE(test::gui_wait([&] {
      return window->uri() == remote &&
             page->try_run(
                 "return !!(window.__standin && window.__standin.ready && " + shown + ");",
                 std::chrono::milliseconds(500)) == true;
    })) << window->uri();
    EXPECT_TRUE(opened.empty());
  }

  // On our own page (the service was unreachable), the window comes back to it.
  fixture.clock.advance(kTopFrameReturnWindow);
  window->navigate("vqapp://localhost/offline.html");
  ASSERT_TRUE(page->wait_for("window.offlineJsRan"));
  window->run_page_function("window.old = true; location.href = 'about:blank'; return true;",
                            [](Result<std::string>) {});
  ASSERT_TRUE(test::gui_wait([&] {
    return window->uri() == "vqapp://localhost/offline.html" &&
           page->try_run("return !!window.offlineJsRan && !window.old;",
                         std::chrono::milliseconds(500)) == true;
  })) << window->uri();

  // Our files are served at our own host only.
  window->navigate(remote);
  ASSERT_TRUE(page->wait_for("window.__standin && window.__standin.ready"));
  EXPECT_EQ(page->run(R"(
      const load = (src) => new Promise((resolve) => {
        const script = document.createElement('script');
        script.src = src;
        script.onload = () => resolve('loaded');
        script.onerror = () => resolve('refused');
        document.head.appendChild(script);
      });
      return [await load('vqapp://evil.example/offline.js'), window.offlineJsRan === true,
              await load('vqapp://localhost/offline.js'), window.offlineJsRan === true];)"),
            nlohmann::json::parse(R"(["refused", false, "loaded", true])"));
}

// A page that leaves the window blank on every load is brought back three times within the
// window's 30 s, then the window gives up on it for our page, which retries only when asked:
// each retry loads the page once more, and a page that has stopped blanking itself stays.
TEST_F(MainWindowGuiTest, PageThatBlanksItselfOnEveryLoadEndsOnOurPageUntilTheUserRetries) {
  // The window's loads that still blank themselves (the handler may outlive the test's body).
  auto blanks_left = std::make_shared<std::atomic<int>>(1'000'000);
  service.on("GET", "/desktop/", [blanks_left](const test::RecordedRequest& request) {
    const bool window_load = !request.query.empty();  // the probe has no query
    if (window_load && blanks_left->load() > 0) {
      --*blanks_left;
      return test::html_reply("<!doctype html><script>location.href = 'about:blank';</script>");
    }
    return test::html_reply("<!doctype html><p>shown</p><script>window.shown = true;</script>");
  });
  // The window's loads of the service's page; the probes ask for "/desktop/" without a query.
  auto loads = [&] {
    const auto requests = service.requests();
    return std::count_if(requests.begin(), requests.end(), [](const test::RecordedRequest& r) {
      return r.path == "/desktop/" && !r.query.empty();
    });
  };
  std::shared_ptr<WebWindow> window;
  // Our page is shown afresh (not the document of before `retry`).
  const std::string ours = manual_retry_offline_page_address();
  auto back_on_ours = [&] {
    return test::gui_wait([&] {
      return window->uri() == ours && page->try_run("return !!window.offlineJsRan && !window.old;",
                                                    std::chrono::milliseconds(500)) == true;
    });
  };
  auto retry = [&] {
    page->run("window.old = true; return true;");
    EXPECT_EQ(page->invoke("retry_remote"), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  };

  window = open(false);
  ASSERT_TRUE(window);
  ASSERT_TRUE(back_on_ours()) << window->uri();
  EXPECT_EQ(loads(), 4);
  // Nothing loads it again by itself.
  run_gui_until([] { return false; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(loads(), 4);
  EXPECT_EQ(window->uri(), ours);

  // The user's retry within the 30 s: one load, straight back to our page.
  retry();
  ASSERT_TRUE(back_on_ours()) << window->uri();
  EXPECT_EQ(loads(), 5);

  // Once the returns are 30 s old, three more are allowed.
  fixture.clock.advance(kTopFrameReturnWindow);
  retry();
  ASSERT_TRUE(back_on_ours()) << window->uri();
  EXPECT_EQ(loads(), 9);

  // A page that blanks itself once more and then no longer: it comes back and stays.
  fixture.clock.advance(kTopFrameReturnWindow);
  *blanks_left = 1;
  retry();
  ASSERT_TRUE(page->wait_for("window.shown === true")) << window->uri();
  EXPECT_EQ(window->uri(), service.url() + "/desktop/?v=0.1.2");
  EXPECT_EQ(loads(), 11);
  EXPECT_TRUE(opened.empty());
}

// WebKit's web processes of this test process, as the out-of-memory killer would end them:
// the number killed.
int kill_web_processes() {
  int killed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::string command;
    long parent = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) command = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) parent = std::stol(line.substr(5));
    }
    if (parent == ::getpid() && command.starts_with("WebKitWebProces") &&
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL) == 0) {
      ++killed;
    }
  }
  return killed;
}

// A web process that dies leaves a frozen frame: the window loads the service's page again,
// which answers; a page whose process dies on every load ends, past the bound, on our page that
// retries only when asked. Each end is one line naming its reason.
TEST_F(MainWindowGuiTest, DeadWebProcessIsReplacedWithinTheBound) {
  auto window = open(false);
  ASSERT_TRUE(window);
  const std::string remote = window->uri();
  const std::string reloaded = "ページを表示するプロセスが終わりました（異常終了）。ページを読み込み直します";
  const std::string given_up =
      "ページを表示するプロセスが終わりました（異常終了）。続いたため、オフラインページを表示します";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Apart by more than the repeat interval of diagnostic lines, within the bound's window.
    fixture.clock.advance(kLineRepeatInterval);
    ASSERT_TRUE(page->wait_for("window.__standin && window.__standin.ready"));
    page->run("window.__standin.old = true; return true;");
    ASSERT_GT(kill_web_processes(), 0);
    ASSERT_TRUE(test::gui_wait([&] {
      return window->uri() == remote &&
             page->try_run("return !!(window.__standin && window.__standin.ready && "
                           "!window.__standin.old);",
                           std::chrono::milliseconds(500)) == true;
    })) << window->uri();
    EXPECT_EQ(page->invoke("get_status")["value"]["settings"]["server_url"],
              service.url() + "/some/path?x=1");
  }
  fixture.clock.advance(kLineRepeatInterval);
  ASSERT_GT(kill_web_processes(), 0);
  ASSERT_TRUE(test::gui_wait([&] {
    return window->uri() == manual_retry_offline_page_address() &&
           page->try_run("return !!window.offlineJsRan;", std::chrono::milliseconds(500)) == true;
  })) << window->uri();
  EXPECT_EQ(page->invoke("app_version"), (nlohmann::json{{"ok", true}, {"value", "0.1.2"}}));
  const std::string written = testing::internal::GetCapturedStderr();
  std::istringstream lines(written);
  std::vector<std::string> ours;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ページを表示するプロセス")) ours.push_back(line);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{reloaded, reloaded, reloaded, given_up})) << written;
}

// WebKit's web processes of this test process that are still running.
std::set<long> running_web_processes() {
  std::set<long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::string command;
    long parent = 0;
    bool ended = false;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) command = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("State:")) ended = line.find('Z') != std::string::npos;
      if (line.starts_with("PPid:")) parent = std::stol(line.substr(5));
    }
    if (parent == ::getpid() && command.starts_with("WebKitWebProces") && !ended) {
      found.insert(std::stol(name));
    }
  }
  return found;
}

// Whether the process `pid` runs threads of its own, or has ended.
bool has_started(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8)) > 1;
  }
  return true;
}

// A web process that cannot live (WebKit aborting at its start, the out-of-memory killer)
// ends at some pace, on the engine's clock: the window starts one a bounded number of times,
// at any pace, then shows its plain message and starts none. The web processes it starts.
int starts_while_each_dies(MainWindowGuiTest& test, std::chrono::milliseconds pace) {
  std::set<long> seen;
  int starts = 0;
  // More rounds than the bound allows, so a window that never stops shows as one.
  for (int round = 0; round < 12; ++round) {
    std::set<long> fresh;
    const bool started = run_gui_until(
        [&] {
          fresh.clear();
          for (long pid : running_web_processes()) {
            if (!seen.contains(pid)) fresh.insert(pid);
          }
          return !fresh.empty();
        },
        std::chrono::seconds(5));
    if (!started) break;
    starts += static_cast<int>(fresh.size());
    seen.insert(fresh.begin(), fresh.end());
    // Once it runs: WebKit's UI process aborts itself when a process it launches dies before
    // it told its id, a case of its own.
    run_gui_until([&] { return std::ranges::all_of(fresh, has_started); }, std::chrono::seconds(5));
    run_gui_until([] { return false; }, std::chrono::milliseconds(500));
    test.advance(pace);
    for (long pid : fresh) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  return starts;
}

// The first, three loads as at start, our page that does not retry by itself: then the
// window's message, and no web process runs.
void expect_bounded_starts(MainWindowGuiTest& test, std::chrono::milliseconds pace) {
  testing::internal::CaptureStderr();
  auto window = test.open(false);
  ASSERT_TRUE(window);
  EXPECT_LE(starts_while_each_dies(test, pace), 5);
  EXPECT_TRUE(running_web_processes().empty());
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("ページを表示するプロセスが終わりました（異常終了）。続いたため、"
                         "読み込みを止めます"),
            std::string::npos)
      << written;
}

TEST_F(MainWindowGuiTest, WebProcessKilledHalfASecondAfterEachStartIsStartedABoundedNumberOfTimes) {
  expect_bounded_starts(*this, std::chrono::milliseconds(500));
}

TEST_F(MainWindowGuiTest, WebProcessKilledEveryTwentySecondsIsStartedABoundedNumberOfTimes) {
  expect_bounded_starts(*this, std::chrono::seconds(20));
}

// A page that takes memory without end is stopped by WebKit itself, each time it is loaded
// again, until the window gives up on it for our page that does not retry by itself.
TEST_F(MainWindowGuiTest, PageThatKeepsTakingMemoryEndsOnOurManualPage) {
  service.on("GET", "/desktop/", [](const test::RecordedRequest& request) {
    if (request.query.empty()) return test::html_reply("<!doctype html><p>up</p>");
    return test::html_reply(R"(<!doctype html><script>
        const kept = [];
        const take = () => {
          if (kept.length >= 80) return;
          const block = new Uint8Array(16 << 20);
          block.fill(7);
          kept.push(block);
          setTimeout(take, 10);
        };
        take();
      </script>)");
  });
  testing::internal::CaptureStderr();
  auto window = open(false);
  ASSERT_TRUE(window);
  // WebKit looks at the memory every 30 seconds, from the process's start: each end comes 30 to
  // 60 seconds after its load, four ends take two to four minutes.
  EXPECT_TRUE(run_gui_until(
      [&] {
        return window->uri() == manual_retry_offline_page_address() &&
               page->try_run("return !!window.offlineJsRan;", std::chrono::milliseconds(500)) ==
                   true;
      },
      5 * test::kGuiPatience))
      << window->uri();
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("ページを表示するプロセスが終わりました（メモリの上限超え）。続いたため、"
                         "オフラインページを表示します"),
            std::string::npos)
      << written;
}

TEST_F(MainWindowGuiTest, UnreachableServerStartsOnOurPageWhichMayRetry) {
  service.on("GET", "/desktop/", Reply::text(404, "no"));
  auto window = open(false);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->uri(), "vqapp://localhost/offline.html");
  // Our page's script runs under the policy; an inline script without its hash does not.
  ASSERT_TRUE(page->wait_for("window.offlineJsRan"));
  EXPECT_EQ(page->run("return typeof window.inlineRan;"), "undefined");

  EXPECT_EQ(page->invoke("get_last_clip", {{"part", "main"}}),
            (nlohmann::json{{"ok", false}, {"error", "Command get_last_clip not allowed by ACL"}}));
  EXPECT_EQ(page->run("try { await window.__VELQUIST__.event.listen('status', () => {}); "
                      "return 'listening'; } catch (e) { return e; }"),
            "Command event:listen not allowed by ACL");
  EXPECT_EQ(page->invoke("retry_remote"),
            (nlohmann::json{{"ok", false}, {"error", "The server is not responding (404)"}}));

  test::serve_desktop_page(service, frames);
  window->run_page_function("window.__VELQUIST__.core.invoke('retry_remote'); return true;",
                            [](Result<std::string>) {});
  ASSERT_TRUE(test::gui_wait([&] { return window->uri() == service.url() + "/desktop/?v=0.1.2"; }));
  EXPECT_EQ(app.rights().capability_ids(), std::vector<std::string>{"remote-ui-1"});
}

}  // namespace
}  // namespace velquist
