/*
 * Tests the shell's deep link and start-up rules on plain argument lists and event payloads, then
 * a Shell wired to an engine over fakes. A runtime records the names of spawned tasks and a window
 * records its calls, so each test compares what was spawned and what the window was told, in
 * order.
 */
#include "app/shell/shell.h"

#include <gtest/gtest.h>

#include "app/shell/deep_link_rules.h"
#include "app/shell/desktop_shell_port.h"
#include "app/shell/product_name.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/naming_runtime.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using Strings = std::vector<std::string>;
const std::string kLink = "velquist://pair?code=AB12&n=secret";

// Each override appends one string naming the call and its argument; emit keeps only the event
// name.
class RecordingWindow final : public MainWindow {
 public:
  void show() override { calls.push_back("show"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus(const std::string& token) override { calls.push_back("focus:" + token); }
  void set_title(const std::string& title) override { calls.push_back("title:" + title); }
  void emit(std::string_view event, const std::string&) override {
    calls.push_back("emit:" + std::string(event));
  }
  Strings calls;
};

class ShellTest : public testing::Test {
 protected:
  ShellTest() {
    engine_ = std::make_shared<Engine>(
        EnginePorts{.shell = fake_shell_, .clock = clock_, .runtime = runtime_, .tokens = tokens_},
        test::EngineFixture::paths_in(test::make_temp_dir("shell")), EngineState{});
    shell_.register_engine(engine_);
  }

  // The reference is taken before ownership moves to the shell, and moving the unique_ptr leaves
  // the window where it is, so the test can read its calls afterwards.
  RecordingWindow& add_window() {
    auto window = std::make_unique<RecordingWindow>();
    RecordingWindow& ref = *window;
    shell_.set_main_window(std::move(window));
    return ref;
  }

  test::FakeShell fake_shell_;
  test::FakeClock clock_;
  test::NamingRuntime runtime_;
  MemorySecretStore secrets_;
  TokenVault tokens_{secrets_};
  std::shared_ptr<Engine> engine_;
  Shell shell_{runtime_};
};

TEST(DeepLinkRules, ArgumentsCarryALinkOnlyAsTheOneArgument) {
  const struct {
    Strings argv;
    Strings links;
  } cases[] = {
      {{"/bin/velquist", kLink}, {kLink}},
      {{"/bin/velquist", "VELQUIST://pair?x=1"}, {"VELQUIST://pair?x=1"}},
      {{"/bin/velquist", kLink, "x"}, {}},
      {{"/bin/velquist", "https://a"}, {}},
      {{"/bin/velquist"}, {}},
      {{"/bin/velquist", "--minimized"}, {}},
      {{kLink}, {}},
  };
  // A link counts only as the second of exactly two arguments, with its scheme in either case; a
  // link in argv[0], or one followed by another argument, gives none.
  for (const auto& c : cases) {
    EXPECT_EQ(links_in_arguments(c.argv), c.links) << testing::PrintToString(c.argv);
  }
}

TEST(DeepLinkRules, EventsAreAllOrNothing) {
  const struct {
    const char* payload;
    std::optional<Strings> links;
  } cases[] = {
      {"[]", Strings{}},
      {R"(  ["velquist://pair?a=1"]  )", Strings{"velquist://pair?a=1"}},
      {R"(["velquist://a","velquist://b"])", Strings{"velquist://a", "velquist://b"}},
      {R"(["velquist://a","not a url"])", std::nullopt},
      {"[5]", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {R"(["velquist://x"] junk)", std::nullopt},
      {R"("velquist://x")", std::nullopt},
      {"", std::nullopt},
  };
  // The whole payload must be one JSON array of links, with spaces around it allowed. An empty
  // array gives an empty list, while one bad entry, a non-string, an object, trailing text or an
  // empty payload rejects the whole event.
  for (const auto& c : cases) EXPECT_EQ(links_in_event(c.payload), c.links) << c.payload;
}

TEST(DeepLinkRules, MinimizedOnlyForTheExactArgument) {
  EXPECT_TRUE(started_minimized({"/bin/velquist", "--minimized"}));
  // Matched even as argv[0], but only as the exact lowercase text with no value.
  EXPECT_TRUE(started_minimized({"--minimized"}));
  EXPECT_FALSE(started_minimized({"/bin/velquist", "--Minimized"}));
  EXPECT_FALSE(started_minimized({"/bin/velquist", "--minimized=1"}));
  EXPECT_FALSE(started_minimized({"/bin/velquist"}));
}

TEST_F(ShellTest, SecondStartHandsItsLinkToTheEngineAndShowsTheWindow) {
  RecordingWindow& window = add_window();
  // A link as the only argument spawns the deep link task before the refresh, and the startup
  // token reaches focus.
  shell_.on_second_instance({"/bin/velquist", kLink}, "/tmp", "startup-7");
  EXPECT_EQ(runtime_.names, (Strings{"deep_link_task", "refresh_me_on_show_task"}));
  EXPECT_EQ(window.calls, (Strings{"show", "unminimize", "focus:startup-7"}));

  runtime_.names.clear();
  window.calls.clear();
  // The extra argument drops the link, yet the window is still raised and the account refreshed;
  // an empty token still reaches focus.
  shell_.on_second_instance({"/bin/velquist", kLink, "extra"}, "/tmp", "");
  EXPECT_EQ(runtime_.names, (Strings{"refresh_me_on_show_task"}));
  EXPECT_EQ(window.calls, (Strings{"show", "unminimize", "focus:"}));
}

TEST_F(ShellTest, ShowingWithoutAWindowStillRefreshesTheAccount) {
  shell_.show_main_window();
  EXPECT_EQ(runtime_.names, (Strings{"refresh_me_on_show_task"}));
}

TEST_F(ShellTest, OneTaskPerLinkOfAWellFormedEvent) {
  shell_.on_deep_link_event(R"(["velquist://a","velquist://b"])");
  EXPECT_EQ(runtime_.names, (Strings{"deep_link_task", "deep_link_task"}));
  shell_.on_deep_link_event(R"(["velquist://a","not a url"])");
  // This event has one bad entry, so it spawns nothing and the count stays at two.
  EXPECT_EQ(runtime_.names.size(), 2u);
}

TEST_F(ShellTest, LanguageSyncRetitlesTheWindowInTheLanguageCurrentThen) {
  RecordingWindow& window = add_window();
  ScopedUiLanguage ja(UiLanguage::Ja);
  shell_.sync_language();
  {
    ScopedUiLanguage ko(UiLanguage::Ko);
    // Each sync titles the window in the language in effect when it runs; this one, inside the Ko
    // scope, gives the second title.
    shell_.sync_language();
  }
  EXPECT_EQ(window.calls, (Strings{"title:ベルキス", "title:Velquist"}));
}

TEST(DesktopShellPort, OpensOnlyWebAndMailAddresses) {
  EXPECT_TRUE(may_open_url("https://example.com/account"));
  EXPECT_TRUE(may_open_url("http://127.0.0.1:8080/"));
  EXPECT_TRUE(may_open_url("mailto:help@example.com"));
  for (const char* refused : {"file:///etc/passwd", "velquist://pair", "javascript:alert(1)",
                              "/usr/bin/xterm", ""}) {
    EXPECT_FALSE(may_open_url(refused)) << refused;
  }
}

}  // namespace
}  // namespace velquist
