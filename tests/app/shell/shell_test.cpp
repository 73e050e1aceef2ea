/*
 * Exercises the pure command-line and event rules that decide links, `--minimized`, `--quit` and
 * help or version requests, plus the window-summoning calls that act on a `ShellApp`.
 * `RecordingWindow` logs `show`, `hide`, `present`, `close` and each new title, so tests can
 * assert what was done to the window and in what order. `ShellTest` gives its `ShellApp` a real
 * `Engine` on fake ports in a temporary folder, and `NamingRuntime` records which tasks each call
 * spawns. The free `DeepLinkRules` tests call the parsing functions directly on argv vectors and
 * payload strings, with no app involved.
 */
#include "app/shell/window_summoning.h"

#include <gtest/gtest.h>

#include "app/context/app_context.h"
#include "app/shell/deep_link_rules.h"
#include "app/shell/shell_app.h"
#include "platform/webview/web_window.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/naming_runtime.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using Strings = std::vector<std::string>;
// One well-formed link with a query, reused as the argument in several cases.
const std::string kLink = "velquist://pair?code=AB12&n=secret";

// Every override that is not logged does nothing or returns an empty value, and `visible` always
// reports true.
class RecordingWindow final : public WebWindow {
 public:
  void navigate(const std::string&) override {}
  std::string uri() const override { return {}; }
  std::string document_uri() const override { return {}; }
  void show_message(const std::string&, const std::string&, std::function<void()>) override {}
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void present() override { calls.push_back("present"); }
  void close() override { calls.push_back("close"); }
  bool visible() const override { return true; }
  void set_title(const std::string& title) override { calls.push_back("title:" + title); }
  std::string title() const override { return {}; }
  std::pair<int, int> default_size() const override { return {}; }
  std::pair<int, int> min_size() const override { return {}; }
  void deliver_to_bridge(const std::string&) override {}
  void run_page_function(const std::string&, std::function<void(Result<std::string>)>) override {}
  Strings calls;
};

class ShellTest : public testing::Test {
 protected:
  // The engine is built on the fixture's fakes and handed to the app before any test body runs, so
  // spawned tasks are recorded by `runtime_`.
  ShellTest() {
    engine_ = std::make_shared<Engine>(
        EnginePorts{.shell = fake_shell_, .clock = clock_, .runtime = runtime_, .tokens = tokens_},
        test::EngineFixture::paths_in(test::make_temp_dir("shell")), EngineState{});
    app_.manage_engine(engine_);
  }

  // Registers the window under the name "main", which is what the summoning functions are seen to
  // act on.
  RecordingWindow& add_window() {
    auto window = std::make_shared<RecordingWindow>();
    app_.add_window("main", window);
    return *window;
  }

  test::FakeShell fake_shell_;
  test::FakeClock clock_;
  test::NamingRuntime runtime_;
  MemorySecretStore secrets_;
  TokenVault tokens_{secrets_};
  std::shared_ptr<Engine> engine_;
  ShellApp app_{generate_app_context(), runtime_, [](const std::string&) {}};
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
  for (const auto& c : cases) {
    EXPECT_EQ(links_in_arguments(c.argv), c.links) << testing::PrintToString(c.argv);
  }
}

// The payload must be one JSON array of strings, each one a URL; surrounding whitespace is
// allowed. Any bad element, trailing text, a non-array or an empty payload gives `nullopt` for the
// whole event, while `[]` gives an empty list.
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
  for (const auto& c : cases) EXPECT_EQ(links_in_event(c.payload), c.links) << c.payload;
}

// Matching is exact and case-sensitive, yet position-free: "--minimized" counts even as `argv[0]`,
// unlike `--quit` below.
TEST(DeepLinkRules, MinimizedOnlyForTheExactArgument) {
  EXPECT_TRUE(started_minimized({"/bin/velquist", "--minimized"}));
  EXPECT_TRUE(started_minimized({"--minimized"}));
  EXPECT_FALSE(started_minimized({"/bin/velquist", "--Minimized"}));
  EXPECT_FALSE(started_minimized({"/bin/velquist", "--minimized=1"}));
  EXPECT_FALSE(started_minimized({"/bin/velquist"}));
}

// A link in the second start's arguments spawns `deep_link_task` before `refresh_me_on_show_task`,
// and the window is shown and then presented.
TEST_F(ShellTest, SecondStartHandsItsLinkToTheEngineAndShowsTheWindow) {
  RecordingWindow& window = add_window();
  int quits = 0;
  const auto quit = [&quits] { ++quits; };
  on_second_instance(app_, {"/bin/velquist", kLink}, "/tmp", quit);
  EXPECT_EQ(runtime_.names, (Strings{"deep_link_task", "refresh_me_on_show_task"}));
  EXPECT_EQ(window.calls, (Strings{"show", "present"}));

  runtime_.names.clear();
  window.calls.clear();
  // The extra argument drops the link, but the window is still summoned and the account refreshed.
  on_second_instance(app_, {"/bin/velquist", kLink, "extra"}, "/tmp", quit);
  EXPECT_EQ(runtime_.names, (Strings{"refresh_me_on_show_task"}));
  EXPECT_EQ(window.calls, (Strings{"show", "present"}));
  EXPECT_EQ(quits, 0);

  // Quitting wins over a link beside it and shows nothing first.
  runtime_.names.clear();
  window.calls.clear();
  // With `--quit` present, `quit` runs once while no task is spawned and the window is not
  // touched.
  on_second_instance(app_, {"/bin/velquist", kLink, "--quit"}, "/tmp", quit);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(runtime_.names.empty());
  EXPECT_TRUE(window.calls.empty());
}

// `argv[0]` is never read as an option, so "--quit" there, or an empty argv, does not quit.
TEST(DeepLinkRules, QuitOnlyForTheExactArgumentAfterTheProgramPath) {
  EXPECT_TRUE(asks_to_quit({"/bin/velquist", "--quit"}));
  EXPECT_TRUE(asks_to_quit({"/bin/velquist", "--minimized", "--quit"}));
  EXPECT_FALSE(asks_to_quit({"--quit"}));
  EXPECT_FALSE(asks_to_quit({"/bin/velquist", "--Quit"}));
  EXPECT_FALSE(asks_to_quit({"/bin/velquist", "velquist://quit"}));
  EXPECT_FALSE(asks_to_quit({}));
}

// A link or a known option runs as before; anything else that looks like an option is refused,
// even beside "--help", since what was meant cannot be told.
TEST(DeepLinkRules, OptionsAreAnsweredAsOptions) {
  using Kind = InfoRequest::Kind;
  const struct {
    Strings argv;
    Kind kind;
    std::string option;
  } cases[] = {
      {{"/bin/velquist"}, Kind::none, ""},
      {{"/bin/velquist", kLink}, Kind::none, ""},
      {{"/bin/velquist", "--minimized"}, Kind::none, ""},
      {{"/bin/velquist", "--quit"}, Kind::none, ""},
      {{"/bin/velquist", "https://a", "x"}, Kind::none, ""},
      {{"--help"}, Kind::none, ""},
      {{"/bin/velquist", "--help"}, Kind::help, ""},
      {{"/bin/velquist", "-h"}, Kind::help, ""},
      {{"/bin/velquist", "-V"}, Kind::version, ""},
      {{"/bin/velquist", "--minimized", "--version"}, Kind::version, ""},
      {{"/bin/velquist", "-V", "-h"}, Kind::help, ""},
      {{"/bin/velquist", "--bogus"}, Kind::unknown_option, "--bogus"},
      {{"/bin/velquist", "--help", "-x", "--y"}, Kind::unknown_option, "-x"},
      {{"/bin/velquist", kLink, "--minimized=1"}, Kind::unknown_option, "--minimized=1"},
      {{"/bin/velquist", "-"}, Kind::unknown_option, "-"},
      {{"/bin/velquist", "--"}, Kind::unknown_option, "--"},
      {{"/bin/velquist", "--Quit"}, Kind::unknown_option, "--Quit"},
  };
  for (const auto& c : cases) {
    const InfoRequest got = info_request(c.argv);
    EXPECT_EQ(got.kind, c.kind) << testing::PrintToString(c.argv);
    EXPECT_EQ(got.option, c.option) << testing::PrintToString(c.argv);
  }
}

// Even with no window registered, showing still spawns the account refresh.
TEST_F(ShellTest, ShowingWithoutAWindowStillRefreshesTheAccount) {
  show_main_window(app_);
  EXPECT_EQ(runtime_.names, (Strings{"refresh_me_on_show_task"}));
}

// A well-formed event spawns one `deep_link_task` per link. The second event has a bad element, so
// it adds none and the count stays at 2.
TEST_F(ShellTest, OneTaskPerLinkOfAWellFormedEvent) {
  on_deep_link_event(app_, R"(["velquist://a","velquist://b"])");
  EXPECT_EQ(runtime_.names, (Strings{"deep_link_task", "deep_link_task"}));
  on_deep_link_event(app_, R"(["velquist://a","not a url"])");
  EXPECT_EQ(runtime_.names.size(), 2u);
}

// Each sync titles the window in whatever language is current at that call: Japanese gives the
// Japanese name, and Korean gives the Latin-script name.
TEST_F(ShellTest, LanguageSyncRetitlesTheWindowInTheLanguageCurrentThen) {
  RecordingWindow& window = add_window();
  ScopedUiLanguage ja(UiLanguage::Ja);
  sync_ui_language(app_);
  {
    ScopedUiLanguage ko(UiLanguage::Ko);
    sync_ui_language(app_);
  }
  EXPECT_EQ(window.calls, (Strings{"title:ベルキス", "title:Velquist"}));
}

}  // namespace
}  // namespace velquist
