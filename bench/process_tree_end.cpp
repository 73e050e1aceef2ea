/*
 * Turns the end of the benchmark, an uncaught exception, or SIGINT/SIGTERM into ending every
 * process below it. The constructor makes the process a subreaper, installs a terminate hook, and
 * starts a watcher thread fed through a pipe by the signal handler. The destructor restores the
 * default signal actions, stops the watcher with a zero byte, then ends and reaps the tree.
 * `end_descendants` polls every 20 ms until nothing runs.
 */
#include "bench/process_tree_end.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include "bench/proc_figures.h"

namespace velquist::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kGrace = 3s;
constexpr int kWatched[] = {SIGINT, SIGTERM};

std::atomic<int> stopped_by{0};
// The handler only writes the signal's number here; the watcher thread does the work, which
// needs allocation and /proc.
int signal_pipe[2] = {-1, -1};
std::thread watcher;
std::terminate_handler previous_terminate = nullptr;

void on_signal(int signal) {
  // `write` may change errno, and the interrupted code could be reading it.
  const int saved = errno;
  const char number = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t wrote = ::write(signal_pipe[1], &number, 1);
  errno = saved;
}

void watch_signals() {
  char number = 0;
  // Signal numbers are never 0, so a zero byte from the destructor, or a failed read, ends the
  // thread.
  while (::read(signal_pipe[0], &number, 1) == 1 && number != 0) {
    // Only the first signal starts the ending; a later one only replaces the recorded number.
    if (stopped_by.exchange(number) != 0) continue;
    std::fprintf(stderr, "stopping on signal %d: ending every process the benchmark started\n",
                 number);
    // No reaping here: the objects that started the processes reap their own as they go away.
    end_descendants(kGrace, /*reap=*/false);
  }
}

[[noreturn]] void end_then_terminate() {
  end_descendants(kGrace, /*reap=*/false);
  // The earlier handler gets its turn; `abort` follows if there is none or it returns.
  if (previous_terminate) previous_terminate();
  std::abort();
}

std::vector<pid_t> running_descendants() {
  std::vector<pid_t> running;
  for (const pid_t pid : descendant_processes(::getpid())) {
    if (process_running(pid)) running.push_back(pid);
  }
  return running;
}

}  // namespace

ProcessTreeEnd::ProcessTreeEnd() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  previous_terminate = std::set_terminate(end_then_terminate);
  // Without the pipe there is no watcher and no handler, but the subreaper and the terminate hook
  // still hold.
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  watcher = std::thread(watch_signals);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kWatched) ::sigaction(signal, &action, nullptr);
}

ProcessTreeEnd::~ProcessTreeEnd() {
  // Handlers go first, so no signal writes into the pipe once the watcher has stopped.
  for (const int signal : kWatched) std::signal(signal, SIG_DFL);
  if (watcher.joinable()) {
    const char done = 0;
    [[maybe_unused]] const ssize_t wrote = ::write(signal_pipe[1], &done, 1);
    watcher.join();
  }
  end_descendants(kGrace, /*reap=*/true);
  std::set_terminate(previous_terminate);
}

int stop_signal() { return stopped_by.load(); }

void end_descendants(std::chrono::milliseconds grace, bool reap) {
  const auto start = Clock::now();
  bool terminated = false;
  bool killed = false;
  for (;;) {
    if (reap) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    const std::vector<pid_t> running = running_descendants();
    if (running.empty()) return;
    const auto waited = Clock::now() - start;
    // With a 3 s grace: SIGTERM on the first pass, SIGKILL on the first pass at 3 s or later, and
    // giving up from 8 s on.
    if (!terminated) {
      for (const pid_t pid : running) ::kill(pid, SIGTERM);
      terminated = true;
    } else if (!killed && waited >= grace) {
      for (const pid_t pid : running) ::kill(pid, SIGKILL);
      killed = true;
    } else if (killed && waited >= grace + 5s) {
      std::fprintf(stderr, "%zu processes below the benchmark did not end\n", running.size());
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace velquist::bench
