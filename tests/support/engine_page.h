#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"
#include "app/engine/state/settings.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "platform/webview/web_window.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gui_wait.h"
#include "tests/support/temp_home.h"
#include "tests/support/web_view_page.h"

namespace velquist::test {

// The window tests' common start: an engine with default settings on `server_url`, its files
// in a fresh folder named after `folder`, managed by `app`; then the main window, and `page`
// bound to it once the stand-in "/desktop/" page is ready. Called from SetUp through
// ASSERT_NO_FATAL_FAILURE.
inline void start_engine_and_page(ShellApp& app, EnginePorts ports, const std::string& server_url,
                                  const char* folder, std::shared_ptr<Engine>& engine,
                                  std::optional<WebViewPage>& page) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server_url;
  engine = std::make_shared<Engine>(std::move(ports),
                                    EngineFixture::paths_in(make_temp_dir(folder)),
                                    std::move(state));
  app.manage_engine(engine);
  open_main_window(app, false);
  std::shared_ptr<WebWindow> window;
  ASSERT_TRUE(gui_wait([&] { return (window = app.find_window("main")) != nullptr; }));
  page.emplace(window);
  ASSERT_TRUE(page->wait_for("window.__standin && window.__standin.ready"));
}

}  // namespace velquist::test
