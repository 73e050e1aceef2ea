#include "app/shell/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/engine/state/settings.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/server_probe.h"
#include "app/shell/shell_app.h"
#include "base/messages.h"
#include "base/ui_language.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

using std::chrono::milliseconds;
using test::Reply;

// Starting from default_settings keeps server_url the only thing that changes between cases.
EngineState with_server(const std::string& url) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = url;
  return state;
}

// Formats by numeric id, so expectations follow whatever text the pinned UI language gives.
std::string message(int id, std::vector<std::string> args = {}) {
  return format_message(static_cast<MessageId>(id), args);
}

TEST(ProbeServer, SucceedsOnTwoHundredsAndNamesOtherStatuses) {
  // Pinned because the expected error texts in the table below are Japanese literals.
  ScopedUiLanguage language(UiLanguage::Ja);
  test::StandInService server;
  const struct {
    Reply reply;
    std::string error;  // empty: success
  } cases[] = {
      {Reply::text(200, "ok"), ""},
      {Reply::text(204, ""), ""},
      {Reply::text(299, ""), ""},
      {Reply::text(404, "no"), "サーバーが応答しません（404）"},
      {Reply::text(503, ""), "サーバーが応答しません（503）"},
  };
  // The same server is re-stubbed for each case. The probe is given a path, query and fragment,
  // yet the loop after this one finds every request at /desktop/ with an empty query, so only the
  // origin is used.
  for (const auto& c : cases) {
    server.on("GET", "/desktop/", c.reply);
    auto result = probe_server(server.url() + "/some/path?q=1#f");
    EXPECT_EQ(result ? std::string() : result.error().full_text(), c.error) << c.reply.status;
  }
  // Runs over every recorded request: no probe carries a User-Agent, Accept-Language or
  // Authorization header.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/desktop/");
    EXPECT_EQ(request.query, "");
    EXPECT_FALSE(request.header("User-Agent"));
    EXPECT_FALSE(request.header("Accept-Language"));
    EXPECT_FALSE(request.header("Authorization"));
  }
}

TEST(ProbeServer, FollowsRedirectsAndGivesUpOnLoopsAndSilence) {
  ScopedUiLanguage language(UiLanguage::En);
  test::StandInService server;
  server.on("GET", "/desktop/", Reply::text(302, "").with_header("Location", "/moved/"));
  server.on("GET", "/moved/", Reply::text(200, "here"));
  // A 302 to /moved/ is followed, and the 200 there counts as success.
  EXPECT_TRUE(probe_server(server.url()));

  // A redirect to itself ends in a failure, not an endless loop.
  server.on("GET", "/desktop/", Reply::text(302, "").with_header("Location", "/desktop/"));
  auto loop = probe_server(server.url());
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().full_text(), message(74));

  auto closed = probe_server(test::closed_port_url());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().full_text(), message(74));

  // A reply held for 5000 ms fails, so the probe stops waiting before then; loop, closed port and
  // silence all give message 74.
  server.on("GET", "/desktop/", Reply::text(200, "late").after(milliseconds(5000)));
  auto slow = probe_server(server.url());
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().full_text(), message(74));
}

TEST(ProbeServer, SendsNothingForAnInvalidAddress) {
  ScopedUiLanguage language(UiLanguage::En);
  test::StandInService server;
  auto ftp = probe_server("ftp://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().full_text(), message(73));
  auto nonsense = probe_server("nonsense");
  ASSERT_FALSE(nonsense);
  EXPECT_EQ(nonsense.error().full_text(), message(72));
  // Zero connections shows that both the ftp scheme (73) and unparsable text (72) are rejected
  // before any request is sent.
  EXPECT_EQ(server.connection_count(), 0);
}

TEST(RemoteUiAddress, IsTheOriginsDesktopPageWithTheVersion) {
  const struct {
    const char* server;
    const char* address;
  } cases[] = {
      {"https://s.example", "https://s.example/desktop/?v=0.1.2"},
      {" https://S.example:443/a/b/?q=1#f ", "https://s.example/desktop/?v=0.1.2"},
      {"http://s.example:80/", "http://s.example/desktop/?v=0.1.2"},
      {"http://s.example:8080/x", "http://s.example:8080/desktop/?v=0.1.2"},
  };
  for (const auto& c : cases) {
    auto address = remote_ui_address(c.server);
    ASSERT_TRUE(address) << c.server;
    EXPECT_EQ(address->href(), c.address);
  }
  EXPECT_FALSE(remote_ui_address("ftp://s.example"));
}

class NavigationTest : public ::testing::Test {
 protected:
  // The default server has a path and query, so the cases must match by origin alone.
  explicit NavigationTest(const std::string& server = "https://s.example/app?x=1")
      : fixture(with_server(server)) {
    app.manage_engine(fixture.shared());
  }

  test::EngineFixture fixture;
  std::vector<std::string> opened;
  // Declared after fixture, so fixture.runtime exists when app is built; the lambda records each
  // URL handed to the browser.
  ShellApp app{generate_app_context(), fixture.runtime,
               [this](const std::string& url) { opened.push_back(url); }};
};

TEST_F(NavigationTest, KeepsTheServersOriginAndOurPagesAndSendsTheRestOutside) {
  const struct {
    const char* target;
    bool allowed;
    bool opened;
  } cases[] = {
      {"https://s.example/desktop/?v=0.1.2", true, false},
      {"https://s.example:443/other", true, false},
      {"HTTPS://S.EXAMPLE/x", true, false},
      {"vqapp://localhost/offline.html", true, false},
      {"vqapp://localhost/offline.html?retry=manual", true, false},
      // Our scheme shows only our offline page, at our own host.
      {"vqapp://localhost/nope.html", false, false},
      {"vqapp://localhost/offline.js", false, false},
      {"vqapp://evil.example/offline.html", false, false},
      {"vqapp:offline.html", false, false},
      {"http://s.example/", false, true},
      {"https://s.example:8443/", false, true},
      {"https://elsewhere.example/", false, true},
      {"mailto:someone@s.example", false, true},
      {"http://localhost:1234/", false, true},
      {"about:blank", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,hi", false, false},
      {"blob:https://s.example/0b4c5d6e", false, false},
      {"javascript:alert(1)", false, false},
  };
  // The third argument marks a click-started navigation. A target can be kept, opened outside, or
  // neither, as with the file, data, blob, javascript and about cases.
  for (const auto& c : cases) {
    opened.clear();
    EXPECT_EQ(filter_navigation(app, c.target, true), c.allowed) << c.target;
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.target} : std::vector<std::string>{})
        << c.target;
  }
  // New-window requests are never kept; only the outside https one is opened, and the file URL is
  // dropped.
  opened.clear();
  on_new_window_request(app, "https://elsewhere.example/new");
  on_new_window_request(app, "file:///etc/passwd");
  EXPECT_EQ(opened, std::vector<std::string>{"https://elsewhere.example/new"});
}

// A page's script sending the window to outside addresses over and over: the first goes to the
// browser, then one every few seconds at most; clicks always do, and addresses the window keeps
// or the browser never gets take no turn.
TEST_F(NavigationTest, NavigationsNoClickStartedOpenTheBrowserAtMostOnceInAWhile) {
  for (int i = 0; i < 30; ++i) {
    EXPECT_FALSE(filter_navigation(app, "https://elsewhere.example/" + std::to_string(i), false));
  }
  EXPECT_EQ(opened, std::vector<std::string>{"https://elsewhere.example/0"});
  EXPECT_FALSE(filter_navigation(app, "https://elsewhere.example/clicked", true));
  EXPECT_TRUE(filter_navigation(app, "https://s.example/desktop/", false));
  EXPECT_FALSE(filter_navigation(app, "file:///etc/passwd", false));
  // One millisecond short of the interval, unclicked outside navigations are still dropped.
  fixture.clock.advance(kUnclickedOpenInterval - std::chrono::milliseconds(1));
  EXPECT_FALSE(filter_navigation(app, "https://elsewhere.example/early", false));
  // At exactly the interval the next one, the mailto, opens and starts a new wait, so "again" is
  // dropped.
  fixture.clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(filter_navigation(app, "mailto:someone@elsewhere.example", false));
  EXPECT_FALSE(filter_navigation(app, "https://elsewhere.example/again", false));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://elsewhere.example/0",
                                              "https://elsewhere.example/clicked",
                                              "mailto:someone@elsewhere.example"}));
}

class InvalidServerNavigationTest : public NavigationTest {
 protected:
  // With an unparsable server there is no origin to keep, so only the offline page stays in the
  // window.
  InvalidServerNavigationTest() : NavigationTest("not a url") {}
};

TEST_F(InvalidServerNavigationTest, AllowsOnlyOurPages) {
  EXPECT_TRUE(filter_navigation(app, "vqapp://localhost/offline.html", false));
  EXPECT_FALSE(filter_navigation(app, "https://s.example/", false));
  EXPECT_EQ(opened, std::vector<std::string>{"https://s.example/"});
}

TEST(RetryRemote, StopsAtTheFirstFailure) {
  ScopedUiLanguage language(UiLanguage::En);
  test::StandInService server;
  server.on("GET", "/desktop/", Reply::text(200, "ui"));
  const struct {
    std::string url;
    std::string error;
    bool granted;
  } cases[] = {
      {"nonsense", message(72), false},
      {"ftp://s.example", message(73), false},
      {test::closed_port_url(), message(74), true},
      // Reachable, but there is no window to point at it.
      {server.url(), "ウィンドウがありません", true},
  };
  // Each case builds a fresh fixture and app with no open callback. An unreachable or window-less
  // retry still grants the origin, but an invalid address grants none.
  for (const auto& c : cases) {
    test::EngineFixture fixture(with_server(c.url));
    ShellApp app{generate_app_context(), fixture.runtime, nullptr};
    auto result = retry_remote_command(app, fixture.shared());
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().full_text(), c.error);
    EXPECT_EQ(app.granted_origins().origin().has_value(), c.granted);
  }
  // Only the reachable case hits this server; the closed-port case connects elsewhere, so one
  // request in all.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace velquist
