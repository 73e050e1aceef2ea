// The web window's bridge delivery in a real web view, and what its page's messages leave to
// JavaScriptCore when the window is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/gui/gui_loop.h"
#include "platform/webview/web_window.h"
#include "tests/support/gui_wait.h"
#include "tests/support/own_process_figures.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/web_view_page.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {
using namespace std::chrono_literals;

// A delivery's arguments are ours to release once the call has them: a long run sends the page
// a status several times a clip, and a copy of each kept for good grows the program for as long
// as it runs.
TEST(WebWindowBridge, DeliveriesLeaveNothingBehind) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  ASSERT_TRUE(gui_init());
  test::StandInService service;
  service.on("GET", "/", test::html_reply("<!doctype html><p>page</p>"));

  WebWindowOptions options;
  options.visible = false;
  options.uri = service.url() + "/";
  options.bridge_world = "bridge";
  options.bridge_handler = "bridge";
  // The count of deliveries goes where the page's own world can read it.
  options.bridge_script = R"(globalThis.__vqBridge = {deliver(m) {
    const root = document.documentElement;
    root.dataset.got = String(Number(root.dataset.got || 0) + 1);
  }};)";
  options.allow_navigation = [](const std::string&, bool) { return true; };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window) << window.error().full_text();
  test::WebViewPage page(*window);
  ASSERT_TRUE(page.wait_for("document.querySelector('p') !== null"));
  (*window)->deliver_to_bridge("first");
  ASSERT_TRUE(page.wait_for("document.documentElement.dataset.got === '1'"));
  if (test::heap_in_use() == 0) GTEST_SKIP() << "the allocator does not count its blocks";

  constexpr int kDeliveries = 200;
  const std::string message(64 * 1024, 'x');
  const std::size_t before = test::heap_in_use();
  for (int i = 0; i < kDeliveries; ++i) (*window)->deliver_to_bridge(message);
  ASSERT_TRUE(page.wait_for("document.documentElement.dataset.got === '" +
                            std::to_string(kDeliveries + 1) + "'"));
  run_gui_until([] { return false; }, 500ms);
  const std::size_t after = test::heap_in_use();
  const std::size_t sent = kDeliveries * message.size();
  EXPECT_LT(after > before ? after - before : 0, sent / 4)
      << "kept " << (after - before) / 1024 << " KiB of " << sent / 1024 << " KiB delivered";
}

// WebKit reads the page's messages in one script context of its own, which it drops once no
// message came for this long, and JavaScriptCore's VM with it.
constexpr auto kScriptContextIdleRelease = 10s;

// The bridge calls the program in turn and counts the right answers where the page sees them.
constexpr const char* kCallingBridge =
    R"(document.addEventListener('DOMContentLoaded', async () => {
  for (let i = 1; i <= 20; i++) {
    const answer = await webkit.messageHandlers.bridge.postMessage('call ' + i);
    if (answer === 'answer to call ' + i) document.documentElement.dataset.answered = String(i);
  }
});)";

// Windows whose pages called the program, destroyed and replaced, then JavaScriptCore's VM torn
// down while the program waits. The sanitizer build ended here when JavaScriptCore called the
// program's instrumented copies of the standard library's functions.
TEST(WebWindowBridge, ScriptContextOfReplacedWindowsIsTornDownCleanly) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  ASSERT_TRUE(gui_init());
  test::StandInService service;
  service.on("GET", "/", test::html_reply("<!doctype html><p>page</p>"));

  for (int replaced = 0; replaced < 3; ++replaced) {
    WebWindowOptions options;
    options.visible = false;
    options.uri = service.url() + "/";
    options.bridge_world = "bridge";
    options.bridge_handler = "bridge";
    options.bridge_script = kCallingBridge;
    options.allow_navigation = [](const std::string&, bool) { return true; };
    options.on_message = [](std::string text, std::unique_ptr<PageReply> reply) {
      reply->send("answer to " + text);
    };
    auto window = WebWindow::create(std::move(options));
    ASSERT_TRUE(window) << window.error().full_text();
    test::WebViewPage page(*window);
    ASSERT_TRUE(page.wait_for("document.documentElement.dataset.answered === '20'"));
  }
  // Nothing of the VM shows from here: the loop runs past its release.
  run_gui_until([] { return false; }, kScriptContextIdleRelease + 2s);
}

}  // namespace
}  // namespace velquist
