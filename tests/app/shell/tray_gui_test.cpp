// The tray icon as a desktop's tray host sees it: a stand-in StatusNotifier host on the test's
// session bus reads the icon and its menu and clicks the items.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/context/app_context.h"
#include "app/engine/state/engine.h"
#include "app/shell/shell_app.h"
#include "app/shell/tray.h"
#include "app/shell/window_summoning.h"
#include "base/ui_language.h"
#include "platform/gui/gui_loop.h"
#include "platform/gui/tray_icon.h"
#include "platform/webview/web_window.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gui_wait.h"
#include "tests/support/naming_runtime.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class TrayGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(gui_init());
    ASSERT_TRUE(host.running());
    ASSERT_EQ(next(), (json{{"ready", true}}));
    app.manage_engine(std::make_shared<Engine>(
        EnginePorts{.shell = shell, .clock = clock, .runtime = runtime, .tokens = tokens},
        test::EngineFixture::paths_in(test::make_temp_dir("tray")), EngineState{}));
  }

  // The host's next answer; the GTK loop runs meanwhile, since the host calls into it.
  json next() {
    std::optional<std::string> line;
    test::gui_wait(
        [&] { return (line = host.read_line(std::chrono::milliseconds(20))).has_value(); });
    return line ? json::parse(*line) : json("no answer");
  }
  json ask(const std::string& command) {
    host.write_line(command);
    return next();
  }
  static Strings labels(const json& layout) {
    Strings out;
    for (const json& item : layout["items"]) {
      EXPECT_EQ(item["visible"], true);
      out.push_back(item["label"]);
    }
    return out;
  }

  ScopedUiLanguage language{UiLanguage::En};
  test::XvfbServer xvfb;
  test::ChildProcess host{{"/usr/bin/python3",
                           VELQUIST_SOURCE_DIR "/tests/support/programs/tray_host.py",
                           std::to_string(::getpid())}};
  test::FakeShell shell;
  test::FakeClock clock;
  test::NamingRuntime runtime;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  ShellApp app{generate_app_context(), runtime, nullptr};
};

TEST_F(TrayGuiTest, TheHostShowsTheMenuInTheLanguageAndItsItemsAct) {
  // Work held for the host's answer (the window's creation) runs at once while there is no
  // tray, and, with one, when the host has taken the item: long before the limit.
  bool without_tray = false;
  bool with_tray = false;
  after_tray_answer([&] { without_tray = true; }, std::chrono::minutes(10));
  EXPECT_TRUE(without_tray);
  int quits = 0;
  ASSERT_TRUE(create_tray(app, [&quits] { ++quits; }));
  after_tray_answer([&] { with_tray = true; }, std::chrono::minutes(10));
  EXPECT_FALSE(with_tray);
  const json registered = next();
  ASSERT_TRUE(registered.contains("registered")) << registered;
  EXPECT_TRUE(test::gui_wait([&] { return with_tray; }));

  json layout = ask("layout");
  EXPECT_EQ(layout["title"], "Velquist");
  EXPECT_EQ(layout["status"], "Active");
  EXPECT_EQ(labels(layout), (Strings{"Open", "Open on the web", "Quit"}));
  // The application's icon, written where the host is told to look.
  EXPECT_TRUE(std::filesystem::exists(layout["theme_path"].get<std::string>() + "/" +
                                      layout["icon"].get<std::string>() + ".png"))
      << layout;

  set_current_ui_language(UiLanguage::Ja);
  sync_ui_language(app);
  layout = ask("layout");
  EXPECT_EQ(layout["title"], "ベルキス");
  EXPECT_EQ(labels(layout), (Strings{"開く", "Web で見る", "終了"}));

  ASSERT_EQ(ask("click 開く"), (json{{"clicked", "開く"}}));
  ASSERT_TRUE(test::gui_wait([&] { return runtime.names.size() == 1; }));
  EXPECT_EQ(runtime.names, Strings{"refresh_me_on_show_task"});
  ASSERT_EQ(ask("click Web で見る"), (json{{"clicked", "Web で見る"}}));
  ASSERT_TRUE(test::gui_wait([&] { return runtime.names.size() == 2; }));
  // The middle click shows the window as "open" does.
  ASSERT_EQ(ask("secondary"), (json{{"secondary", true}}));
  ASSERT_TRUE(test::gui_wait([&] { return runtime.names.size() == 3; }));
  EXPECT_EQ(runtime.names,
            (Strings{"refresh_me_on_show_task", "tray_web_task", "refresh_me_on_show_task"}));
  EXPECT_EQ(quits, 0);
  ASSERT_EQ(ask("click 終了"), (json{{"clicked", "終了"}}));
  EXPECT_TRUE(test::gui_wait([&] { return quits == 1; }));
}

}  // namespace
}  // namespace velquist
