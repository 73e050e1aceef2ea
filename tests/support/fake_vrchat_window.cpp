/*
 * Starts the fake_vrchat_window test program with the given options, counts it ready once its
 * first line within ten seconds is "ready", and lets tests signal it: SIGUSR1 to close its window,
 * SIGUSR2 to shrink it.
 */
#include "tests/support/fake_vrchat_window.h"

#include <csignal>

namespace velquist::test {

std::vector<std::string> FakeVrchatWindow::command(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {VELQUIST_TEST_PROGRAMS_DIR "/fake_vrchat_window"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

FakeVrchatWindow::FakeVrchatWindow(const std::vector<std::string>& options)
    : process_(command(options)) {
  ready_ = process_.running() && process_.read_line(std::chrono::seconds(10)) == "ready";
}

void FakeVrchatWindow::close_now() {
  // The signal is sent only while the child still runs, so a pid of an ended child is never
  // signalled.
  if (process_.running()) ::kill(process_.pid(), SIGUSR1);
}

void FakeVrchatWindow::shrink_now() {
  if (process_.running()) ::kill(process_.pid(), SIGUSR2);
}

}  // namespace velquist::test
