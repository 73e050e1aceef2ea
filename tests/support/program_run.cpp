/*
 * Starts a program by fork and execve with this process's environment altered by the caller's
 * changes, its standard output and error sent to two files in a fresh temporary folder. wait polls
 * the child without blocking until it ends or the limit passes; the destructor kills and reaps a
 * child wait has not seen end. The helpers build a private user's folder variables and runtime
 * folder.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/support/temp_home.h"

extern char** environ;

namespace velquist::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgramRun::ProgramRun(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& changes, const fs::path& program)
    : stdout_path_(make_temp_dir("run") / "stdout"),
      stderr_path_(stdout_path_.parent_path() / "stderr") {
  // The map sorts by name and lets a change replace an inherited value; an entry without '=' is
  // dropped.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) env.erase(name); else env[name] = value;
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());

  // Built before fork, so the child only opens files, duplicates descriptors and execs; the
  // pointers stay valid because argv_text and env_text are not changed afterwards.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_ = ::fork();
  // In the child: a failed execve ends it with 127.
  if (pid_ == 0) {
    const int out = ::open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ProgramRun::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Reaped, so the destructor leaves it alone.
      pid_ = -1;
      // A program ended by a signal gives 128 plus the signal's number, as a shell reports it:
      // SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string ProgramRun::output() const { return file_contents(stdout_path_); }
std::string ProgramRun::error_output() const { return file_contents(stderr_path_); }

std::map<std::string, std::string> user_folders(const fs::path& root, const fs::path& runtime) {
  fs::create_directories(root);
  return {{"HOME", root.string()},
          {"XDG_CONFIG_HOME", (root / ".config").string()},
          {"XDG_DATA_HOME", (root / ".local/share").string()},
          {"XDG_CACHE_HOME", (root / ".cache").string()},
          {"XDG_STATE_HOME", (root / ".local/state").string()},
          {"XDG_RUNTIME_DIR", runtime.string()}};
}

fs::path private_runtime_dir() {
  const fs::path dir = make_temp_dir("xdg-run");
  // replace sets exactly 0700, whatever the umask left.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  return dir;
}

}  // namespace velquist::test
