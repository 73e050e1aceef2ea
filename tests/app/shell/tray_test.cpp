// The tray's menu model and what its items do, without a desktop.
#include "app/shell/tray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/context/app_context.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/status.h"
#include "app/shell/shell_app.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/naming_runtime.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using Strings = std::vector<std::string>;

// Item ids and their order stay fixed in every language; only the labels and the app name change,
// and only Japanese has its own name.
TEST(TrayMenuTest, ThreeItemsInEachLanguageAndTheProductName) {
  const struct {
    UiLanguage language;
    Strings labels;
    const char* name;
  } cases[] = {
      {UiLanguage::Ja, {"開く", "Web で見る", "終了"}, "ベルキス"},
      {UiLanguage::En, {"Open", "Open on the web", "Quit"}, "Velquist"},
      {UiLanguage::Ko, {"열기", "웹에서 보기", "종료"}, "Velquist"},
      {UiLanguage::ZhHant, {"開啟", "在網頁上查看", "結束"}, "Velquist"},
  };
  for (const auto& c : cases) {
    Strings ids;
    Strings labels;
    // Ids and labels are collected in menu order, so each case checks the order as well as the
    // content.
    for (const TrayItem& item : build_tray_menu(c.language)) {
      ids.push_back(item.id);
      labels.push_back(item.label);
    }
    EXPECT_EQ(ids, (Strings{"open", "web", "quit"}));
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(app_name(c.language), c.name);
  }
}

// Menu events are matched by exact id, and anything else is ignored without spawning a task or
// calling `quit`.
TEST(TrayMenuTest, EachItemIsMatchedByItsExactId) {
  test::FakeShell shell;
  test::FakeClock clock;
  test::NamingRuntime runtime;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  ShellApp app{generate_app_context(), runtime, nullptr};
  app.manage_engine(std::make_shared<Engine>(
      EnginePorts{.shell = shell, .clock = clock, .runtime = runtime, .tokens = tokens},
      test::EngineFixture::paths_in(test::make_temp_dir("tray")), EngineState{}));
  int quits = 0;
  const auto quit = [&quits] { ++quits; };

  // Case changes, a trailing space, an empty id and a longer word all fail the match.
  for (const char* ignored : {"Open", "", "quit ", "WEB", "opened"}) {
    on_tray_menu_event(app, ignored, quit);
  }
  EXPECT_TRUE(runtime.names.empty());
  EXPECT_EQ(quits, 0);

  // "web" spawns `tray_web_task`.
  on_tray_menu_event(app, "web", quit);
  EXPECT_EQ(runtime.names, Strings{"tray_web_task"});
  // With no window yet, showing it still refreshes the account.
  on_tray_menu_event(app, "open", quit);
  EXPECT_EQ(runtime.names, (Strings{"tray_web_task", "refresh_me_on_show_task"}));
  EXPECT_EQ(quits, 0);
  // "quit" only calls the callback; no task is added, so the count stays at 2.
  on_tray_menu_event(app, "quit", quit);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(runtime.names.size(), 2u);
}

}  // namespace
}  // namespace velquist
