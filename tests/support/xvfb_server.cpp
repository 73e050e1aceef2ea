#include "tests/support/xvfb_server.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace velquist::test {

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

}  // namespace

XvfbServer::XvfbServer(const std::vector<std::string>& extra_args) {
  if (::access(kXvfb, X_OK) != 0) return;
  // -displayfd 1: Xvfb picks a free display and writes its number to standard output once it
  // accepts connections.
  std::vector<std::string> argv = {kXvfb,          "-displayfd", "1",   "-screen", "0",
                                   "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  server_ = std::make_unique<ChildProcess>(argv);
  if (!server_->running()) return;
  const auto number = server_->read_line(std::chrono::seconds(10));
  if (!number || number->empty()) {
    server_->kill();
    return;
  }
  display_ = ":" + *number;
  if (const char* previous = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = previous;
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  if (running()) {
    if (had_display_) {
      ::setenv("DISPLAY", previous_display_.c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  // SIGTERM lets the server remove its socket and lock file.
  if (server_) server_->kill(SIGTERM);
}

}  // namespace velquist::test
