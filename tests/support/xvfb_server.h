#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace velquist::test {

// A private Xvfb (1920x1080, 24 bits) for one test process, with DISPLAY pointing at it while
// it lives, so tests that look windows up by title never see another test's windows.
class XvfbServer {
 public:
  explicit XvfbServer(const std::vector<std::string>& extra_args = {});
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  bool running() const { return !display_.empty(); }
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // The server's process, for benchmarks that count its CPU time; -1 when not running.
  pid_t pid() const { return server_ ? server_->pid() : -1; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::string previous_display_;
  bool had_display_ = false;
};

}  // namespace velquist::test

// In a test body: ends the test when `xvfb` did not start, as a failure under CI (where the
// display must be there) and as a skip elsewhere.
#define VELQUIST_REQUIRE_XVFB(xvfb)                                          \
  do {                                                                       \
    if (!(xvfb).running()) {                                                 \
      if (::velquist::test::running_in_ci()) FAIL() << "Xvfb did not start"; \
      GTEST_SKIP() << "Xvfb is not available";                               \
    }                                                                        \
  } while (false)
