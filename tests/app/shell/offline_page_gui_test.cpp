// The offline page of ui/ in the real web view: its policy and rights, its languages, the
// retry button and timer, and saving a server address.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context/app_context.h"
#include "app/engine/state/settings.h"
#include "app/runtime/runtime.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "base/messages.h"
#include "platform/gui/gui_loop.h"
#include "platform/webview/web_window.h"
#include "tests/support/desktop_page_gui_test.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gui_wait.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/web_view_page.h"

namespace velquist {
namespace {

using nlohmann::json;
using test::Reply;

// Loaded just before offline.js in the hooked copy of the page. It replaces setInterval by a
// timer the test ticks by hand (`__hooks.tick()`), and answers the commands named in
// `__hooks.script` itself: {"value": v} resolves, {"error": text} rejects, {"hold": true}
// waits for `__hooks.settle(command, ok, value)`. Other commands go to the program. The first
// script comes in the query's "script" parameter, so each load can start differently.
constexpr const char* kHooksScript = R"JS((() => {
  const program = window.__VELQUIST__;
  const hooks = {intervals: [], calls: [], pending: 0, held: {}, script: {}};
  const first = new URLSearchParams(location.search).get('script');
  if (first) hooks.script = JSON.parse(first);
  window.__hooks = hooks;
  window.setInterval = (handler, ms) => hooks.intervals.push({handler, ms});
  hooks.tick = () => { for (const t of hooks.intervals) t.handler(); };
  hooks.settle = (command, ok, value) => {
    const call = hooks.held[command].shift();
    if (ok) call.resolve(value); else call.reject(value);
  };
  hooks.count = (command) => hooks.calls.filter((c) => c.command === command).length;
  function answer(command, args) {
    const scripted = hooks.script[command];
    if (!scripted) return program.core.invoke(command, args);
    if (scripted.hold) {
      return new Promise((resolve, reject) => (hooks.held[command] ??= []).push({resolve, reject}));
    }
    return 'error' in scripted ? Promise.reject(scripted.error) : Promise.resolve(scripted.value);
  }
  window.__VELQUIST__ = {event: program.event, core: {invoke(command, args) {
    hooks.calls.push({command, args});
    hooks.pending++;
    const result = answer(command, args);
    result.then(() => hooks.pending--, () => hooks.pending--);
    return result;
  }}};
})();
)JS";

// The embedded files, with the hooks script added before offline.js when `hooked`.
struct PageFiles {
  explicit PageFiles(bool hooked) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
      std::string bytes(asset.bytes);
      if (hooked && asset.key == "/offline.html") {
        const std::string script = "<script src=\"offline.js\"></script>";
        auto at = bytes.find(script);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) bytes.insert(at, "<script src=\"page-hooks.js\"></script>");
      }
      keys.emplace_back(asset.key);
      contents.push_back(std::move(bytes));
    }
    if (hooked) {
      keys.emplace_back("/page-hooks.js");
      contents.emplace_back(kHooksScript);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) table.push_back({keys[i], contents[i]});
  }
  std::vector<std::string> keys;
  std::vector<std::string> contents;
  std::vector<EmbeddedAsset> table;
};

std::string percent_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

std::string message(MessageId id, std::vector<std::string> args = {}) {
  return format_message(id, args);
}

EngineState with_server(const std::string& url) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = url;
  return state;
}

class OfflinePageTest : public test::WindowGuiTest {
 protected:
  void SetUp() override {
    test::WindowGuiTest::SetUp();
    if (HasFatalFailure()) return;
    service.on("GET", "/desktop/", Reply::text(404, "down"));
  }

  // Starts the program's window on a server that is down: the offline page.
  void open(bool hooked, bool minimized = false) {
    files = std::make_unique<PageFiles>(hooked);
    AppContext context = generate_app_context();
    context.assets = PageAssets(files->table);
    app = std::make_unique<ShellApp>(std::move(context), threads,
                                     [this](const std::string& url) { opened.push_back(url); });
    app->manage_engine(fixture.shared());
    open_main_window(*app, minimized);
    ASSERT_TRUE(test::gui_wait([&] { return (window = app->find_window("main")) != nullptr; }));
    page.emplace(window);
    ASSERT_EQ(window->uri(), offline_page_address());
    hooked_page = hooked;
    ASSERT_TRUE(settled(offline_page_address()));
  }

  // Loads the hooked page anew, its commands first answered by `script`.
  void reload(const json& script) {
    std::string uri = offline_page_address() + "?script=" + percent_encoded(script.dump());
    window->navigate(uri);
    ASSERT_TRUE(settled(uri));
  }

  // The page at `uri` has loaded and its first calls have been answered, as far as they will
  // be (held calls stay pending).
  bool settled(const std::string& uri) {
    std::string loaded = "location.href === " + json(uri).dump() +
                         " && document.readyState === 'complete'";
    if (!hooked_page) return page->wait_for(loaded);
    return page->wait_for(loaded +
                          " && window.__hooks && window.__hooks.calls.length >= 2 && "
                          "window.__hooks.pending === window.__hooks.calls.filter("
                          "(c) => window.__hooks.script[c.command]?.hold).length");
  }

  // What the user sees of the page.
  json looks() {
    return page->run(R"(const text = (s) => document.querySelector(s).textContent;
      return {lang: document.documentElement.lang, title: document.title,
              label: document.getElementById('brand').getAttribute('aria-label'),
              heading: text('h1'), save: text('#save'), field: document.getElementById('server').value,
              version: text('.version'), error: text('#error'),
              retry_disabled: document.getElementById('retry').disabled};)");
  }

  std::size_t probes() const { return service.request_count("/desktop/"); }

  test::EngineFixture fixture{with_server(service.url())};
  std::vector<std::string> opened;
  ThreadRuntime threads;
  std::unique_ptr<PageFiles> files;
  std::unique_ptr<ShellApp> app;
  std::shared_ptr<WebWindow> window;
  std::optional<test::WebViewPage> page;
  bool hooked_page = false;
};

TEST_F(OfflinePageTest, RunsUnderItsPolicyAndReachesOnlyItsFourCommands) {
  open(false);

  // The nonce admits the page's style, 'self' its script and logo.
  EXPECT_EQ(page->run("return getComputedStyle(document.body).backgroundColor;"),
            "rgb(250, 245, 236)");
  EXPECT_TRUE(page->wait_for("document.querySelector('#brand img').complete"));
  EXPECT_EQ(page->run("const img = document.querySelector('#brand img');"
                      "return [img.naturalWidth > 0, img.currentSrc];"),
            json::parse(R"([true, "vqapp://localhost/lockup-light.svg"])"));
  page->run("document.getElementById('retry').click(); return true;");
  ASSERT_TRUE(page->wait_for("!document.getElementById('retry').disabled"));
  EXPECT_EQ(looks()["error"], message(MessageId{75}, {"404"}));

  // Nothing else may run or connect: an inline script stays inert, a fetch never leaves.
  const int before = static_cast<int>(service.requests().size());
  EXPECT_EQ(page->run(R"(const s = document.createElement('script');
                     s.textContent = 'window.inlineRan = true;';
                     document.body.append(s);
                     let fetched;
                     try { await fetch(')" + service.url() + R"(/api/me'); fetched = 'fetched'; }
                     catch (e) { fetched = 'refused'; }
                     return [typeof window.inlineRan, fetched];)"),
            json::parse(R"(["undefined", "refused"])"));

  // The page may call its four commands; anything else, events included, is refused.
  const std::string acl = "not allowed by ACL";
  auto call = [&](const std::string& command, const json& args) {
    const json answer = page->invoke(command, args);
    return answer["ok"] == true ? std::string("ok") : answer["error"].get<std::string>();
  };
  for (const auto& [command, args] : {std::pair{"get_status", json::object()},
                                       std::pair{"app_version", json::object()},
                                       std::pair{"set_server_url", json{{"url", "ftp://x"}}}}) {
    EXPECT_EQ(call(command, args).find(acl), std::string::npos) << command;
  }
  EXPECT_EQ(call("get_last_clip", {{"part", "main"}}), "Command get_last_clip " + acl);
  EXPECT_EQ(call("save_settings", {{"settings", json::object()}}), "Command save_settings " + acl);
  EXPECT_EQ(page->run("try { await window.__VELQUIST__.event.listen('status', () => {});"
                      "return 'listening'; } catch (e) { return e; }"),
            "Command event:listen " + acl);
  EXPECT_EQ(static_cast<int>(service.requests().size()), before);
}

TEST_F(OfflinePageTest, ShowsTheLanguageTheProgramNames) {
  open(true);
  const json english = {{"lang", "en"},   {"title", "Velquist"}, {"label", "Velquist"},
                        {"heading", "Can't reach the server"},   {"save", "Save"},
                        {"field", "https://x.test"},             {"version", "v0.1.2"}};
  auto status = [](const json& lang) {
    return json{{"get_status", {{"value", {{"settings", {{"server_url", "https://x.test"}}},
                                            {"lang", lang}}}}},
                {"app_version", {{"value", "0.1.2"}}}};
  };
  const struct {
    json script;
    json expected;
  } cases[] = {
      {status("ko"),
       {{"lang", "ko"}, {"title", "Velquist"}, {"label", "Velquist"},
        {"heading", "서버에 연결할 수 없어요"}, {"save", "저장"},
        {"field", "https://x.test"}, {"version", "v0.1.2"}}},
      {status("zh-Hant"),
       {{"lang", "zh-Hant"}, {"title", "Velquist"}, {"label", "Velquist"},
        {"heading", "無法連線到伺服器"}, {"save", "儲存"},
        {"field", "https://x.test"}, {"version", "v0.1.2"}}},
      {status("ja"),
       {{"lang", "ja"}, {"title", "ベルキス"}, {"label", "ベルキス"},
        {"heading", "サーバーにつながりません"}, {"save", "保存"},
        {"field", "https://x.test"}, {"version", "v0.1.2"}}},
      {status("en"), english},
      {status("fr"), english},
      {status(""), english},
      {status(nullptr), english},
      // Both calls failing leave the markup's Japanese, an empty field and a bare "v".
      {{{"get_status", {{"error", "no"}}}, {"app_version", {{"error", "no"}}}},
       {{"lang", "ja"}, {"title", "ベルキス"}, {"label", "ベルキス"},
        {"heading", "サーバーにつながりません"}, {"save", "保存"}, {"field", ""},
        {"version", "v"}}},
  };
  for (const auto& c : cases) {
    reload(c.script);
    json seen = looks();
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(seen[key], value) << key << " with " << c.script.dump();
    }
  }
  // Every text of the page changes with the language, not only the two sampled above.
  reload(status("ko"));
  EXPECT_EQ(
      page->run(
          "return [...document.querySelectorAll('body [data-i18n]')].map((e) => e.textContent);"),
      json::parse(R"J(["서버에 연결할 수 없어요",
              "화면은 서버에서 불러와요. 이 화면이 열리지 않아도 알림과 게시는 백그라운드에서 계속 동작해요.",
              "다시 시도", "접속할 서버 (바꾸면 연결이 해제돼요)", "저장"])J"));
}

TEST_F(OfflinePageTest, RetriesOneAtATimeOnClickAndEvery15SecondsUntilTheServerAnswers) {
  open(true, /*minimized=*/true);
  // The status has not answered yet: the markup is Japanese, the script's own texts English.
  reload({{"get_status", {{"hold", true}}}});
  const std::size_t start_probes = probes();

  EXPECT_EQ(page->run(R"(const retry = document.getElementById('retry');
                     retry.click(); retry.click();
                     return [retry.disabled, document.getElementById('error').textContent,
                             document.documentElement.lang];)"),
            json::parse(R"([true, "Checking the connection…", "ja"])"));
  ASSERT_TRUE(page->wait_for("!document.getElementById('retry').disabled"));
  EXPECT_EQ(looks()["error"], message(MessageId{75}, {"404"}));
  EXPECT_EQ(page->run("return window.__hooks.count('retry_remote');"), 1);
  EXPECT_EQ(probes(), start_probes + 1);

  // One repeating timer of 15 s; a tick is a Retry, and a tick while one waits does nothing.
  EXPECT_EQ(page->run("return window.__hooks.intervals.map((t) => t.ms);"), json::parse("[15000]"));
  service.on("GET", "/desktop/", Reply::text(503, "busy"));
  EXPECT_EQ(page->run("window.__hooks.tick(); window.__hooks.tick();"
                      "return document.getElementById('error').textContent;"),
            "Checking the connection…");
  ASSERT_TRUE(page->wait_for("!document.getElementById('retry').disabled"));
  EXPECT_EQ(looks()["error"], message(MessageId{75}, {"503"}));
  EXPECT_EQ(page->run("return window.__hooks.count('retry_remote');"), 2);

  // Once the status names a language, the checking text follows it.
  page->run(
      R"(window.__hooks.settle('get_status', true, {settings: {server_url: 'https://x.test'}, lang: 'ko'});
          return true;)");
  ASSERT_TRUE(page->wait_for("document.documentElement.lang === 'ko'"));
  EXPECT_EQ(
      page->run("window.__hooks.tick(); return document.getElementById('error').textContent;"),
      "연결을 확인하는 중…");
  ASSERT_TRUE(page->wait_for("!document.getElementById('retry').disabled"));

  // The server is back: the next tick moves the hidden window to the service's page.
  test::serve_desktop_page(service, frames);
  page->run("window.__hooks.tick(); return true;");
  ASSERT_TRUE(test::gui_wait([&] { return window->uri() == service.url() + "/desktop/?v=0.1.2"; }));
  EXPECT_FALSE(window->visible());
}

// Where the window sends the page when the service's page kept leaving it blank: a retry of
// its own would load that page again, so only the button retries.
TEST_F(OfflinePageTest, OpenedForManualRetryRetriesOnlyOnClick) {
  open(true);
  window->navigate(manual_retry_offline_page_address());
  ASSERT_TRUE(settled(manual_retry_offline_page_address()));
  EXPECT_EQ(page->run("return window.__hooks.intervals.length;"), 0);

  const std::size_t start_probes = probes();
  page->run("document.getElementById('retry').click(); return true;");
  ASSERT_TRUE(page->wait_for("!document.getElementById('retry').disabled"));
  EXPECT_EQ(looks()["error"], message(MessageId{75}, {"404"}));
  EXPECT_EQ(probes(), start_probes + 1);
}

TEST_F(OfflinePageTest, SaveSendsTheAddressAsTypedAndRetriesOnlyAfterItIsStored) {
  open(true);
  reload({{"set_server_url", {{"hold", true}}}});
  auto save = [&](const std::string& typed) {
    page->run("document.getElementById('server').value = " + json(typed).dump() +
              "; document.getElementById('save').click(); return true;");
  };

  // Refused: the reason stands in the error line and nothing retries.
  save("  ftp://x/ ");
  EXPECT_EQ(page->run("return window.__hooks.calls.at(-1);"),
            json::parse(R"({"command": "set_server_url", "args": {"url": "  ftp://x/ "}})"));
  const std::string refusal = message(MessageId{73});
  page->run("window.__hooks.settle('set_server_url', false, " + json(refusal).dump() +
            "); return true;");
  ASSERT_TRUE(page->wait_for("window.__hooks.pending === 0"));
  EXPECT_EQ(looks()["error"], refusal);
  EXPECT_EQ(looks()["retry_disabled"], false);
  EXPECT_EQ(page->run("return window.__hooks.count('retry_remote');"), 0);

  // Stored while a retry waits: that retry is the only one.
  page->run(
      "window.__hooks.script.retry_remote = {hold: true};"
      "document.getElementById('retry').click(); return true;");
  save("https://x.test");
  page->run("window.__hooks.settle('set_server_url', true, null); return true;");
  ASSERT_TRUE(page->wait_for("window.__hooks.pending === 1"));
  EXPECT_EQ(page->run("return window.__hooks.count('retry_remote');"), 1);
  page->run(
      "window.__hooks.settle('retry_remote', false, 'gone'); delete "
      "window.__hooks.script.retry_remote;"
      "return true;");
  ASSERT_TRUE(page->wait_for("!document.getElementById('retry').disabled"));
  EXPECT_EQ(looks()["error"], "gone");

  // Stored with no retry waiting: the page retries at once, and the server is up.
  test::serve_desktop_page(service, frames);
  save(service.url());
  page->run("window.__hooks.settle('set_server_url', true, null); return true;");
  ASSERT_TRUE(test::gui_wait([&] { return window->uri() == service.url() + "/desktop/?v=0.1.2"; }));
  EXPECT_TRUE(opened.empty());
}

// Holds the stand-in's answers until opened; opened at the latest when the test ends.
struct Gate {
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};
struct GateRelease {
  ~GateRelease() { gate->release(); }
  std::shared_ptr<Gate> gate;
};

// A second server, B, whose page says it is B.
void serve_page_b(test::StandInService& b) {
  b.on("GET", "/desktop/",
       test::html_reply("<!doctype html><p>B</p><script>window.isB = true;</script>"));
}

// The person types B and presses Retry; A's probe is held, Save pressed meanwhile, and then A
// answers: that check ends, and B is checked and loaded; A is never shown nor opened outside.
TEST_F(OfflinePageTest, SaveDuringACheckEndsItAndTheSavedServerLoads) {
  test::StandInService b;
  serve_page_b(b);
  open(false);
  auto gate = std::make_shared<Gate>();
  GateRelease release{gate};
  service.on("GET", "/desktop/", [gate](const test::RecordedRequest& request) {
    if (request.query.empty()) gate->wait();  // the probe; the window's load has a query
    return test::html_reply("<!doctype html><p>A</p><script>window.isA = true;</script>");
  });
  // Counted before the click: the probe may arrive before the line after it runs.
  const std::size_t before = probes();
  const std::size_t requests = service.requests().size();
  page->run("document.getElementById('server').value = " + json(b.url()).dump() +
            "; document.getElementById('retry').click(); return true;");
  ASSERT_TRUE(service.wait_for_requests(requests + 1, test::kGuiPatience));
  ASSERT_EQ(probes(), before + 1);
  page->run("document.getElementById('save').click(); return true;");
  ASSERT_TRUE(test::gui_wait([&] { return fixture.copy_state().settings.server_url == b.url(); }));
  gate->release();

  const std::string page_b = b.url() + "/desktop/?v=0.1.2";
  ASSERT_TRUE(test::gui_wait([&] {
    return window->uri() == page_b &&
           page->try_run("return window.isB === true;", std::chrono::milliseconds(500)) == true;
  })) << window->uri();
  EXPECT_EQ(app->granted_origins().origin(), b.url());
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(service.request_count("/desktop/"), before + 1);
}

// A's page is on its way (its answer held) when the person saves B on our page, still the
// page in the window: the Save is accepted, and the window goes to B instead.
TEST_F(OfflinePageTest, SaveWhileALoadIsPendingIsAcceptedAndTheSavedServerLoads) {
  test::StandInService b;
  serve_page_b(b);
  open(false);
  auto gate = std::make_shared<Gate>();
  GateRelease release{gate};
  service.on("GET", "/desktop/", [gate](const test::RecordedRequest& request) {
    if (!request.query.empty()) gate->wait();
    return test::html_reply("<!doctype html><p>A</p><script>window.isA = true;</script>");
  });
  auto window_loads = [&] {
    const auto requests = service.requests();
    return std::count_if(requests.begin(), requests.end(), [](const test::RecordedRequest& r) {
      return r.path == "/desktop/" && !r.query.empty();
    });
  };
  page->run("document.getElementById('retry').click(); return true;");
  ASSERT_TRUE(test::gui_wait([&] { return window_loads() == 1; }));
  ASSERT_EQ(window->uri(), service.url() + "/desktop/?v=0.1.2");

  page->run("document.getElementById('server').value = " + json(b.url()).dump() +
            "; document.getElementById('save').click(); return true;");
  const std::string page_b = b.url() + "/desktop/?v=0.1.2";
  ASSERT_TRUE(test::gui_wait([&] {
    return window->uri() == page_b &&
           page->try_run("return window.isB === true;", std::chrono::milliseconds(500)) == true;
  })) << window->uri();
  EXPECT_EQ(fixture.copy_state().settings.server_url, b.url());
  EXPECT_EQ(app->granted_origins().origin(), b.url());
  gate->release();
  run_gui_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(window->uri(), page_b);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace velquist
