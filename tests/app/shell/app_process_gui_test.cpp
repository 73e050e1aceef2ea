// The real program, started as a user would start it, with private HOME and XDG folders.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/capture/x11_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_window_close.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(20ms);
  return fs::exists(path);
}

bool wait_for_socket(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::is_socket(path); ++i) std::this_thread::sleep_for(20ms);
  return fs::is_socket(path);
}

// True once the program's standard error holds `text`, checked for up to `limit`.
bool error_output_shows(const test::ProgramRun& run, const std::string& text,
                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!run.error_output().contains(text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Hands `path` to the unprivileged user "nobody". Only root can, which is also the only user
// able to leave a file in another user's private folder.
bool give_to_another_user(const fs::path& path) {
  return ::lchown(path.c_str(), 65534, 65534) == 0;
}

// The product's folder in the runtime folder, made as the program makes it.
fs::path instance_folder(const fs::path& runtime) {
  const fs::path dir = runtime / "jp.tennabrook.velquist";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  return dir;
}

// A user whose server refuses at once, so the window opens on the offline page without delay.
std::map<std::string, std::string> offline_user(const fs::path& root, const fs::path& runtime) {
  auto folders = test::user_folders(root, runtime);
  fs::create_directories(root / ".config/jp.tennabrook.velquist");
  std::ofstream(root / ".config/jp.tennabrook.velquist/settings.json")
      << R"({"server_url":"http://127.0.0.1:9","onboarded":true})";
  folders["VELQUIST_LANG"] = "en";
  return folders;
}

// How long the program may take to show its window before that counts as a failure: a start
// on a loaded machine (both test suites of CI side by side with builds) takes far longer than
// an idle one.
constexpr std::chrono::seconds kWindowPatience{90};

// True once the program's window is on screen, checked for up to `limit`.
bool window_shows_within(std::chrono::milliseconds limit) {
  auto display = x11::Display::open();
  if (!display) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    // The tray's own stand-in icon window (no tray host here) carries the name too.
    for (const auto window : display->find_windows("Velquist")) {
      if (auto size = display->client_size(window); size && size->width > 0) return true;
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A failed start shows its reason in a dialog titled with the product's name and ends once it
// is closed: the program's exit code once such a window came up within `limit` and, asked to
// close (again while a request can come before the dialog listens), the program ended.
std::optional<int> exit_after_closing_failure_dialog(test::ProgramRun& run,
                                                     std::chrono::milliseconds limit) {
  auto display = x11::Display::open();
  if (!display) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto window : display->find_windows("Velquist")) {
      if (auto size = display->client_size(window); size && size->width > 0) {
        test::ask_window_to_close(window);
      }
    }
    if (auto code = run.wait(500ms)) return code;
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    VELQUIST_REQUIRE_XVFB(xvfb_);
  }
  test::XvfbServer xvfb_;
};

TEST_F(ProgramTest, ASecondStartHandsOverAndLeavesTheUsersFilesAlone) {
  const fs::path runtime = test::private_runtime_dir();
  test::ProgramRun primary({}, test::user_folders(test::make_temp_dir("primary"), runtime));
  ASSERT_TRUE(wait_for_file(runtime / "jp.tennabrook.velquist" / "instance.sock"));

  const fs::path second_home = test::make_temp_dir("second");
  test::ProgramRun second({"velquist://pair?code=AB12&n=pass"}, test::user_folders(second_home, runtime));
  EXPECT_EQ(second.wait(kWindowPatience), 0) << second.error_output();
  EXPECT_EQ(second.error_output(), "");
  EXPECT_TRUE(fs::is_empty(second_home));
  EXPECT_FALSE(primary.wait(200ms)) << "the running instance ended: " << primary.error_output();
}

TEST_F(ProgramTest, AMinimizedStartStaysHiddenUntilStartedAgain) {
  const fs::path runtime = test::private_runtime_dir();
  test::ProgramRun primary({"--minimized"}, offline_user(test::make_temp_dir("user"), runtime));
  EXPECT_FALSE(window_shows_within(5s));
  test::ProgramRun second({}, test::user_folders(test::make_temp_dir("second"), runtime));
  EXPECT_EQ(second.wait(kWindowPatience), 0) << second.error_output();
  EXPECT_TRUE(window_shows_within(kWindowPatience)) << primary.error_output();
}

TEST_F(ProgramTest, ANormalStartShowsTheWindow) {
  test::ProgramRun primary({}, offline_user(test::make_temp_dir("user"), test::private_runtime_dir()));
  EXPECT_TRUE(window_shows_within(kWindowPatience)) << primary.error_output();
}

// The desktop entry's "Quit" action, for desktops without a tray: it ends the running instance
// as the tray's "Quit" does, and with none running it ends at once, starting nothing.
TEST_F(ProgramTest, QuitEndsTheRunningInstanceAndStartsNothingWhenNoneRuns) {
  const fs::path runtime = test::private_runtime_dir();
  const fs::path lone_home = test::make_temp_dir("lone");
  {
    test::ProgramRun quit({"--quit"}, test::user_folders(lone_home, runtime));
    EXPECT_EQ(quit.wait(10s), 0) << quit.error_output();
    EXPECT_EQ(quit.error_output(), "");
  }
  EXPECT_TRUE(fs::is_empty(lone_home));
  EXPECT_FALSE(window_shows_within(1s));

  test::ProgramRun primary({"--minimized"}, offline_user(test::make_temp_dir("user"), runtime));
  ASSERT_TRUE(wait_for_socket(runtime / "jp.tennabrook.velquist" / "instance.sock"));
  test::ProgramRun quit({"--quit"}, test::user_folders(test::make_temp_dir("quit"), runtime));
  EXPECT_EQ(quit.wait(kWindowPatience), 0) << quit.error_output();
  EXPECT_EQ(primary.wait(60s), 0) << primary.error_output();
}

TEST_F(ProgramTest, ASetUpFailureEndsWith101AndSaysWhy) {
  auto folders = test::user_folders(test::make_temp_dir("broken"), test::private_runtime_dir());
  folders["XDG_DATA_HOME"] = "relative/data";
  folders["HOME"] = "";
  test::ProgramRun run({}, folders);
  // Still open, the dialog holds the program.
  EXPECT_FALSE(run.wait(1s));
  EXPECT_EQ(exit_after_closing_failure_dialog(run, kWindowPatience), 101) << run.error_output();
  const std::string error = run.error_output();
  EXPECT_EQ(error.rfind("error while running ベルキス: ", 0), 0u) << error;
  EXPECT_NE(error.find("XDG_DATA_HOME"), std::string::npos) << error;
}

// Nothing can be read or saved below a settings folder that is a regular file: the program
// starts on the defaults, says so when the first-run check saves, and its window comes up.
TEST_F(ProgramTest, ASettingsFolderThatIsAFileIsReportedAndTheProgramRunsOn) {
  const fs::path home = test::make_temp_dir("blocked");
  auto folders = test::user_folders(home, test::private_runtime_dir());
  folders["VELQUIST_LANG"] = "en";
  const fs::path blocker = home / ".config/jp.tennabrook.velquist";
  fs::create_directories(blocker.parent_path());
  std::ofstream(blocker) << "not a folder";

  test::ProgramRun run({}, folders);
  EXPECT_TRUE(error_output_shows(run, "設定を保存できませんでした: " + blocker.string(), 30s))
      << run.error_output();
  EXPECT_TRUE(window_shows_within(30s)) << run.error_output();
  EXPECT_FALSE(run.wait(0ms)) << "the program ended: " << run.error_output();
  EXPECT_EQ(test::file_contents(blocker), "not a folder");
}

// Another user's file where the instance socket belongs (only root can leave one there): a
// start replaces it and takes second starts. Planted again under the running program, a
// second start cannot reach it: after a few seconds that start says so, in its failure dialog
// too, and ends instead of waiting on, and the running program goes on.
TEST_F(ProgramTest, AnotherUsersFileAtTheSocketPathHoldsNoStart) {
  const fs::path runtime = test::private_runtime_dir();
  const fs::path socket = instance_folder(runtime) / "instance.sock";
  std::ofstream(socket) << "theirs";
  if (!give_to_another_user(socket)) {
    GTEST_SKIP() << "cannot give a file to another user without root: " << std::strerror(errno);
  }
  test::ProgramRun primary({}, test::user_folders(test::make_temp_dir("primary"), runtime));
  ASSERT_TRUE(wait_for_socket(socket)) << primary.error_output();
  {
    test::ProgramRun second({}, test::user_folders(test::make_temp_dir("second"), runtime));
    EXPECT_EQ(second.wait(kWindowPatience), 0) << second.error_output();
    EXPECT_EQ(second.error_output(), "");
  }

  fs::remove(socket);
  std::ofstream(socket) << "theirs";
  ASSERT_TRUE(give_to_another_user(socket));
  test::ProgramRun third({"velquist://pair?code=AB12"},
                         test::user_folders(test::make_temp_dir("third"), runtime));
  EXPECT_EQ(exit_after_closing_failure_dialog(third, 30s), 101) << third.error_output();
  EXPECT_EQ(third.error_output(),
            "error while running ベルキス: cannot reach the running instance: Connection refused\n");
  EXPECT_FALSE(primary.wait(200ms)) << "the running instance ended: " << primary.error_output();
}

// Without a runtime folder, the instance folder in the user's state folder: one of the user's
// own that a tool left open to others is made private and used; a link in its place or a
// folder another user made cannot keep the socket private, so the start stops at once with
// the reason, before any file of the user is touched.
TEST_F(ProgramTest, AnInstanceFolderIsUsedOnlyWhenItIsTheUsersOwn) {
  const struct {
    const char* what;
    // Makes the state folder's product folder; false when this user cannot.
    bool (*make)(const fs::path& dir);
    bool starts;
  } cases[] = {
      {"the user's own, 0755",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         fs::permissions(dir,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
         return true;
       },
       true},
      {"a link to a private folder of the user's",
       [](const fs::path& dir) {
         fs::create_directory_symlink(instance_folder(test::make_temp_dir("elsewhere")), dir);
         return true;
       },
       false},
      // Last: only root can give a folder to another user.
      {"another user's",
       [](const fs::path& dir) {
         return instance_folder(dir.parent_path()) == dir && give_to_another_user(dir);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = test::make_temp_dir("user");
    auto folders = offline_user(home, "");
    folders["XDG_RUNTIME_DIR"] = "";
    folders["XDG_STATE_HOME"] = (home / "state").string();
    const fs::path dir = home / "state/jp.tennabrook.velquist";
    fs::create_directory(home / "state");
    fs::permissions(home / "state", fs::perms::owner_all, fs::perm_options::replace);
    if (!c.make(dir)) {
      GTEST_SKIP() << "cannot give a folder to another user without root: " << std::strerror(errno);
    }
    test::ProgramRun run({"--minimized"}, folders);
    if (c.starts) {
      ASSERT_TRUE(wait_for_socket(dir / "instance.sock")) << run.error_output();
      EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
      EXPECT_FALSE(run.wait(0ms)) << "the program ended: " << run.error_output();
      continue;
    }
    EXPECT_EQ(exit_after_closing_failure_dialog(run, kWindowPatience), 101) << run.error_output();
    EXPECT_EQ(
        run.error_output(),
        "error while running ベルキス: cannot prepare the single-instance folder: the folder " +
            dir.string() + " is not a private folder of this user\n");
    // Nothing of the user's was read or made: the settings stay as they were, no data folder.
    EXPECT_FALSE(fs::exists(home / ".local/share"));
  }
}

// Without a runtime folder the lock and socket go to a private folder in the user's own home,
// where no other user can take the name first (as in a shared /tmp); a second start finds the
// running one there.
TEST_F(ProgramTest, WithoutARuntimeFolderTheInstanceLivesInTheUsersStateFolder) {
  const fs::path home = test::make_temp_dir("noruntime");
  auto folders = offline_user(home, "");
  folders["XDG_RUNTIME_DIR"] = "";
  folders["XDG_STATE_HOME"] = "";
  const fs::path dir = home / ".local/state/jp.tennabrook.velquist";
  test::ProgramRun primary({}, folders);
  ASSERT_TRUE(wait_for_socket(dir / "instance.sock")) << primary.error_output();
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(home / ".local/state").permissions(), fs::perms::owner_all);
  test::ProgramRun second({}, folders);
  EXPECT_EQ(second.wait(kWindowPatience), 0) << second.error_output();
  EXPECT_FALSE(primary.wait(0ms)) << "the running instance ended: " << primary.error_output();
}

TEST_F(ProgramTest, NoDisplayEndsWith101) {
  auto folders = test::user_folders(test::make_temp_dir("nodisplay"), test::private_runtime_dir());
  folders["DISPLAY"] = "";
  folders["WAYLAND_DISPLAY"] = "";
  test::ProgramRun run({}, folders);
  EXPECT_EQ(run.wait(20s), 101);
  EXPECT_EQ(run.error_output().rfind("error while running ベルキス: ", 0), 0u) << run.error_output();
}

}  // namespace
}  // namespace velquist
