// The account commands driven from the stand-in service's page in the real web view: the
// page's calls go through the bridge and the dispatcher to the service and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/engine/state/settings.h"
#include "app/engine/state/token_vault.h"
#include "app/runtime/runtime.h"
#include "app/shell/desktop_shell_port.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "base/messages.h"
#include "base/ui_language.h"
#include "platform/gui/gui_loop.h"
#include "platform/secrets/secret_store.h"
#include "platform/webview/web_window.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gui_wait.h"
#include "tests/support/manual_runtime.h"
#include "tests/support/opened_urls.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/desktop_page_gui_test.h"
#include "tests/support/engine_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/web_view_page.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

using test::Reply;

// Drives the account commands through the real page: SetUp serves the account routes and a guest
// /api/me, then starts the engine and loads the page, and each test reads results from both the
// page's replies and the engine's state.
class AccountCommandsGuiTest : public test::DesktopPageGuiTest {
 protected:
  void SetUp() override {
    test::DesktopPageGuiTest::SetUp();
    // A failed base SetUp (no display server, say) leaves nothing to start the engine or page
    // against, so the rest is skipped.
    if (HasFatalFailure()) return;
    test::serve_account_routes(service);
    // The account is a guest whose analytics consent is null, so consent can be granted only once
    // the guest start has given the PC an account.
    service.on("GET", "/api/me",
               Reply::json(R"({"user":{"id":"g1","display_name":"Guest","is_guest":true},)"
                           R"("analytics_id":"a1","analytics_consent":null})"));
    ASSERT_NO_FATAL_FAILURE(test::start_engine_and_page(
        app, EnginePorts{port, clock, engine_runtime, tokens}, service.url(), "account", engine,
        page));
  }

  // Clears the app's hold on the engine before the fixture's members are destroyed.
  void TearDown() override { app.manage_engine(nullptr); }

  // The newest "status" the page received.
  nlohmann::json last_status() {
    return page->run(
        "const s = window.__standin.events.filter(e => e.event === 'status'); "
        "return s.length ? s[s.length - 1].payload : null;");
  }

  // The reply of a command that succeeded and returns no value.
  const nlohmann::json kNull = {{"ok", true}, {"value", nullptr}};
  ThreadRuntime threads;
  test::OpenedUrls opened_urls;
  ShellApp app{AppContext{ProductConfig{}, PageAssets(std::span<const EmbeddedAsset>{}),
                          resolve_capability(local_ui_capability()), std::nullopt},
               threads, opened_urls.opener()};
  // The engine speaks to the page through the desktop's port, as in the program.
  DesktopShellPort port{app};
  // Advanced by hand, so the one-opening-per-interval limit passes only when a test moves it by
  // kEngineOpenInterval.
  test::FakeClock clock;
  test::ManualRuntime engine_runtime;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  std::shared_ptr<Engine> engine;
  std::optional<test::WebViewPage> page;

  std::vector<std::string> opened() { return opened_urls.list(); }
  EngineState state() { return *engine->lock_state(); }
};

TEST_F(AccountCommandsGuiTest, ThePageTakesThePcThroughGuestPairingConsentAndSignOut) {
  // Consent needs an account first.
  EXPECT_EQ(page->invoke("set_analytics_consent", {{"enabled", true}}),
            (nlohmann::json{{"ok", false}, {"error", format_message(MessageId{65})}}));

  EXPECT_EQ(page->invoke("start_guest"), kNull);
  EXPECT_EQ(state().settings.token, std::string(test::kStandInGuestToken));
  ASSERT_TRUE(
      page->wait_for("window.__standin.events.some(e => e.event === 'status' && "
                     "e.payload.paired && e.payload.account)"));

  EXPECT_EQ(page->invoke("set_analytics_consent", {{"enabled", true}}), kNull);
  ASSERT_TRUE(page->wait_for("window.__standin.events.some(e => e.event === 'telemetry')"));
  EXPECT_EQ(last_status()["analytics"]["consent"], true);

  // One browser opening per second at most: a second call within it is answered but opens
  // nothing.
  EXPECT_EQ(page->invoke("open_register", {{"place", "trial_limit"}}), kNull);
  // Called at the same clock moment as open_register, so it is answered but opens no browser page;
  // the list of opened URLs below has no entry for it.
  EXPECT_EQ(page->invoke("open_web"), kNull);
  clock.advance(kEngineOpenInterval);
  EXPECT_EQ(page->invoke("open_web"), kNull);
  clock.advance(kEngineOpenInterval);
  EXPECT_EQ(page->invoke("start_pairing"), kNull);
  // The three openings, in order: register, home from the second open_web, and the device
  // verification page from start_pairing.
  EXPECT_EQ(opened(), (std::vector<std::string>{service.url() + "/handoff/register",
                                                service.url() + "/handoff/home",
                                                service.url() + "/device/verify"}));
  ASSERT_TRUE(
      page->wait_for("window.__standin.events.some(e => e.event === 'status' && "
                     "e.payload.pairing && e.payload.pairing.user_code === 'ABCD-EFGH')"));

  EXPECT_EQ(page->invoke("sign_out"), kNull);
  ASSERT_TRUE(
      page->wait_for("window.__standin.events.some(e => e.event === 'status' && "
                     "e.payload.message === 'Disconnected')"));
  const auto signed_out = last_status();
  EXPECT_EQ(signed_out["paired"], false);
  // The pairing was begun for the account that signed out: it ended with it.
  EXPECT_EQ(signed_out["pairing"], nullptr);
  EXPECT_FALSE(state().settings.token);

  // Moves past the limit again so begin_web_link opens its page.
  clock.advance(kEngineOpenInterval);
  EXPECT_EQ(page->invoke("begin_web_link"), kNull);
  EXPECT_TRUE(opened().back().starts_with(service.url() + "/device?from=tool&n="));
  // Once signed out, open_register is refused rather than answered.
  EXPECT_EQ(page->invoke("open_register").at("ok"), false);

  // Only API calls are kept, and /api/me is left out so the list does not depend on how often the
  // account is fetched.
  std::vector<std::string> paths;
  for (const auto& r : service.requests()) {
    if (r.path.starts_with("/api/") && r.path != "/api/me")
      paths.push_back(r.method + " " + r.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /api/guest/device", "PUT /api/me/analytics",
                                             "POST /api/device/web-handoff",
                                             "POST /api/device/web-handoff",
                                             "POST /api/device/web-handoff",
                                             "POST /api/device/start", "POST /api/device/logout"}));
}

}  // namespace
}  // namespace velquist
