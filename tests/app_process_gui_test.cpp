// The real program, started as a user would start it, with private HOME and XDG folders.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/capture/x11_capture.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

// The process environment, copied below so that each run starts from the test's own variables.
extern char** environ;

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built program, found under the build directory.
const fs::path kProgram = fs::path(VELQUIST_BINARY_DIR) / "app/shell/velquist";

// One run of the program with the test's environment changed by `changes` (an empty value
// unsets the variable) and its standard error kept in a file. Killed when it outlives the test.
class ProgramRun {
 public:
  // Copies the environment into a sorted map, skipping entries without '='. It then applies
  // `changes`, builds argv with the program path first and forks. The child sends stderr to a
  // truncated, owner-only file and runs the program; if `execve` returns, the child ends with 127.
  ProgramRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes)
      : stderr_path_(test::make_temp_dir("run") / "stderr") {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
      // An empty value removes the variable, so a test passes `""` to unset `HOME` or `DISPLAY`.
      if (value.empty()) env.erase(name); else env[name] = value;
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<std::string> argv_text{kProgram.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());

    // The `char*` arrays point into `argv_text` and `env_text`, which are no longer changed, so
    // the pointers stay valid through the `execve` call.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  // Only a child not yet reaped (`pid_ > 0`) is killed; the `waitpid` call then collects it so
  // that no zombie remains.
  ~ProgramRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code once the program ends, or nothing while it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    // Polls every 20 ms without blocking, checking at least once even when `limit` is 0. A reaped
    // child sets `pid_` to -1 so the destructor leaves it alone. A signal gives 128 plus its
    // number; for example, `SIGKILL` (9) gives 137.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Rereads the whole file on each call, so it returns everything written so far, even while the
  // program still runs.
  std::string error_output() const {
    std::ifstream in(stderr_path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path stderr_path_;
  pid_t pid_ = -1;
};

// A user's private folders: HOME with its XDG folders inside, and the runtime folder.
std::map<std::string, std::string> user_folders(const fs::path& root, const fs::path& runtime) {
  // The XDG folders are only named, not created; only `root` itself is made here.
  fs::create_directories(root);
  return {{"HOME", root.string()},
          {"XDG_CONFIG_HOME", (root / ".config").string()},
          {"XDG_DATA_HOME", (root / ".local/share").string()},
          {"XDG_CACHE_HOME", (root / ".cache").string()},
          {"XDG_RUNTIME_DIR", runtime.string()}};
}

// Owner-only permissions on the runtime folder (`replace` drops every other bit), applied before
// the folder is used.
fs::path private_runtime_dir() {
  const fs::path dir = test::make_temp_dir("xdg-run");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  return dir;
}

// Checks for up to 500 × 20 ms, about 10 s, then reports whether the file exists.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(20ms);
  return fs::exists(path);
}

// A user whose server refuses at once, so the window opens on the offline page without delay.
std::map<std::string, std::string> offline_user(const fs::path& root, const fs::path& runtime) {
  // Adds a settings file marked onboarded, with an unreachable server, and English as the
  // language, on top of the plain folders.
  auto folders = user_folders(root, runtime);
  fs::create_directories(root / ".config/jp.tennabrook.velquist");
  std::ofstream(root / ".config/jp.tennabrook.velquist/settings.json")
      << R"({"server_url":"http://127.0.0.1:9","onboarded":true})";
  folders["VELQUIST_LANG"] = "en";
  return folders;
}

// True once the program's window is on screen, checked for up to `limit`.
bool window_shows_within(std::chrono::milliseconds limit) {
  // Without an X display, it answers false at once. A window counts only when its client width is
  // above 0, and the do-while checks at least once.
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

class ProgramTest : public testing::Test {
 protected:
  // Without Xvfb, the test is skipped locally but fails in CI.
  void SetUp() override {
    if (!xvfb_.running()) {
      if (test::running_in_ci()) FAIL() << "Xvfb did not start";
      GTEST_SKIP() << "Xvfb is not available";
    }
  }
  test::XvfbServer xvfb_;
};

// The second start shares the runtime folder, where the primary's `instance.sock` lives, but has
// its own `HOME`. It must exit 0, print nothing and create nothing in that home, while the primary
// keeps running.
TEST_F(ProgramTest, ASecondStartHandsOverAndLeavesTheUsersFilesAlone) {
  const fs::path runtime = private_runtime_dir();
  ProgramRun primary({}, user_folders(test::make_temp_dir("primary"), runtime));
  ASSERT_TRUE(wait_for_file(runtime / "jp.tennabrook.velquist" / "instance.sock"));

  const fs::path second_home = test::make_temp_dir("second");
  ProgramRun second({"velquist://pair?code=AB12&n=pass"}, user_folders(second_home, runtime));
  EXPECT_EQ(second.wait(20s), 0) << second.error_output();
  EXPECT_EQ(second.error_output(), "");
  EXPECT_TRUE(fs::is_empty(second_home));
  EXPECT_FALSE(primary.wait(200ms)) << "the running instance ended: " << primary.error_output();
}

// No window may appear within 5 s of a minimized start; a plain second start then makes the
// primary show it.
TEST_F(ProgramTest, AMinimizedStartStaysHiddenUntilStartedAgain) {
  const fs::path runtime = private_runtime_dir();
  ProgramRun primary({"--minimized"}, offline_user(test::make_temp_dir("user"), runtime));
  EXPECT_FALSE(window_shows_within(5s));
  ProgramRun second({}, user_folders(test::make_temp_dir("second"), runtime));
  EXPECT_EQ(second.wait(20s), 0) << second.error_output();
  EXPECT_TRUE(window_shows_within(30s)) << primary.error_output();
}

TEST_F(ProgramTest, ANormalStartShowsTheWindow) {
  ProgramRun primary({}, offline_user(test::make_temp_dir("user"), private_runtime_dir()));
  EXPECT_TRUE(window_shows_within(30s)) << primary.error_output();
}

// A relative data folder with `HOME` unset ends the run with exit code 101, and stderr starts with
// the error prefix and names the variable.
TEST_F(ProgramTest, ASetUpFailureEndsWith101AndSaysWhy) {
  auto folders = user_folders(test::make_temp_dir("broken"), private_runtime_dir());
  folders["XDG_DATA_HOME"] = "relative/data";
  folders["HOME"] = "";
  ProgramRun run({}, folders);
  EXPECT_EQ(run.wait(20s), 101);
  const std::string error = run.error_output();
  EXPECT_EQ(error.rfind("error while running ベルキス: ", 0), 0u) << error;
  EXPECT_NE(error.find("XDG_DATA_HOME"), std::string::npos) << error;
}

// Both display variables are unset, so no display can be opened, and the run ends with 101 and the
// same prefix.
TEST_F(ProgramTest, NoDisplayEndsWith101) {
  auto folders = user_folders(test::make_temp_dir("nodisplay"), private_runtime_dir());
  folders["DISPLAY"] = "";
  folders["WAYLAND_DISPLAY"] = "";
  ProgramRun run({}, folders);
  EXPECT_EQ(run.wait(20s), 101);
  EXPECT_EQ(run.error_output().rfind("error while running ベルキス: ", 0), 0u) << run.error_output();
}

}  // namespace
}  // namespace velquist
