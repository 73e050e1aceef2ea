/*
 * Drives `setup_app` against fakes and checks what it builds, what it spawns and where it stops.
 * `SetupTest::run` packs the fake shell, fake clock and token vault into `SetupServices`, together
 * with two callbacks that count their calls and return a result the test chose beforehand.
 * `NamingRuntime` records the name of every task that setup spawns, so task order and absence can
 * be asserted. Expected folders come from `XDG_CONFIG_HOME` and `XDG_DATA_HOME` in the test's own
 * environment, and the tests check the engine's paths against them.
 */
#include "app/shell/setup.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/engine/state/engine.h"
#include "app/engine/state/token_vault.h"
#include "app/context/app_context.h"
#include "app/shell/shell_app.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_shell.h"
#include "tests/support/naming_runtime.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;


class SetupTest : public testing::Test {
 protected:
  // Builds fresh services on each call, so one fixture can run setup more than once. Each callback
  // bumps its counter and returns `registration_` or `tray_`; a test sets either one to
  // `fail(...)` before calling this to make that step fail. Left default-constructed, both count
  // as success, as the first test shows.
  Result<void> run(const Strings& argv) {
    const SetupServices services{.port = port_,
                                 .clock = clock_,
                                 .tokens = tokens_,
                                 .register_url_scheme = [this] {
                                   ++registrations_;
                                   return registration_;
                                 },
                                 .build_tray = [this] {
                                   ++trays_;
                                   return tray_;
                                 }};
    return setup_app(app_, services, argv);
  }
  // Expected roaming and local folders, derived from the same variables that setup reads, so the
  // paths are never hard-coded.
  static fs::path roaming() { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "jp.tennabrook.velquist"; }
  static fs::path local() { return fs::path(std::getenv("XDG_DATA_HOME")) / "jp.tennabrook.velquist"; }

  test::FakeShell port_;
  test::FakeClock clock_;
  test::NamingRuntime runtime_;
  MemorySecretStore secrets_;
  TokenVault tokens_{secrets_};
  ShellApp app_{generate_app_context(), runtime_, [](const std::string&) {}};
  Result<void> registration_;
  int registrations_ = 0;
  Result<void> tray_;
  int trays_ = 0;
  // Starts each test in English, so the switch to Japanese that `settings.json` asks for can be
  // observed.
  ScopedUiLanguage language_{UiLanguage::En};
};

TEST_F(SetupTest, LoadsTheUsersFilesAndBuildsTheEngine) {
  fs::create_directories(roaming());
  std::ofstream(roaming() / "settings.json") << R"({"lang":"ja","hourly":false})";
  // The queued clip's video and poster both live under the `trial_queue` folder beside
  // `trial_queue.json`.
  const std::string queued = (roaming() / "trial_queue" / "2026-12-14-12-clip-1").string();
  std::ofstream(roaming() / "trial_queue.json")
      << R"({"clips":[{"day":"2026-12-14","slot":"12","kind":"now","recorded_at":1,"video":")"
      << queued << R"(.mp4","poster":")" << queued << R"(.jpg"}]})";

  // A clean setup prints nothing to stderr; any warning would fail the check below.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run({"/bin/velquist"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const auto engine = app_.engine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->paths().settings_path, roaming() / "settings.json");
  EXPECT_EQ(engine->paths().clips_dir, local() / "clips");
  EXPECT_EQ(engine->paths().trial_queue_path, roaming() / "trial_queue.json");
  EXPECT_EQ(engine->paths().trial_dir, roaming() / "trial_queue");
  {
    EngineLock state = engine->lock_state();
    EXPECT_FALSE(state->settings.hourly);
    ASSERT_EQ(state->trial_clips.size(), 1u);
    EXPECT_EQ(state->trial_clips[0].slot, "12");
  }
  EXPECT_EQ(current_ui_language(), UiLanguage::Ja);
  EXPECT_TRUE(fs::is_directory(local()));
  // Spawn order matters: the main window opens last, after the watcher, tick loop, account refresh
  // and first-run check.
  EXPECT_EQ(runtime_.names, (Strings{"clean_old_clip_files", "vrchat_watcher", "tick_loop",
                                     "refresh_me_at_start", "first_run_check",
                                     "open_main_window"}));
  EXPECT_EQ(registrations_, 1);
  EXPECT_EQ(trays_, 1);
}

// A tray error comes back unchanged as the setup's error, and `open_main_window` is never spawned.
TEST_F(SetupTest, ATrayThatCannotBeBuiltEndsTheSetUpBeforeTheWindow) {
  tray_ = fail("no menu");
  const auto result = run({"/bin/velquist"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "no menu");
  EXPECT_EQ(std::count(runtime_.names.begin(), runtime_.names.end(), "open_main_window"), 0);
}

// A relative `XDG_DATA_HOME` with `HOME` unset leaves no usable data folder. The environment is
// restored before any assertion, because a failing `ASSERT` returns early and would leak the
// change into later tests.
TEST_F(SetupTest, AFolderThatCannotBeDeterminedFailsBeforeAnythingIsRead) {
  const std::string home = std::getenv("HOME");
  const std::string data = std::getenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::unsetenv("HOME");
  const auto result = run({"/bin/velquist"});
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  ASSERT_FALSE(result);
  // The error names the bad variable, and nothing follows it: no engine, no tasks, no scheme
  // registration and no folder created.
  EXPECT_NE(result.error().full_text().find("XDG_DATA_HOME"), std::string::npos);
  EXPECT_FALSE(app_.engine());
  EXPECT_TRUE(runtime_.names.empty());
  EXPECT_EQ(registrations_, 0);
  EXPECT_FALSE(fs::exists(local()));
}

// Unlike a tray failure, a failed scheme registration is only printed, with its reason appended,
// and setup still builds the engine.
TEST_F(SetupTest, AFailedSchemeRegistrationIsReportedAndSetUpGoesOn) {
  registration_ = fail("read-only folder");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run({"/bin/velquist"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velquist:// の登録に失敗しました: read-only folder\n");
  EXPECT_TRUE(app_.engine());
}

// Only a lone link argument spawns `handle_startup_link_task`; names are cleared between the two
// runs on the same app.
TEST_F(SetupTest, TheStartUpLinkGoesToTheEngineOnce) {
  ASSERT_TRUE(run({"/bin/velquist", "velquist://pair?code=1"}));
  EXPECT_EQ(std::count(runtime_.names.begin(), runtime_.names.end(), "handle_startup_link_task"), 1);
  runtime_.names.clear();
  ASSERT_TRUE(run({"/bin/velquist", "--minimized"}));
  EXPECT_EQ(std::count(runtime_.names.begin(), runtime_.names.end(), "handle_startup_link_task"), 0);
}

}  // namespace
}  // namespace velquist
