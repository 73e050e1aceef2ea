#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace velquist::test {

// A helper program started by a test, its standard input and output on pipes. It is killed and
// reaped when this object goes away, whatever the test's outcome.
class ChildProcess {
 public:
  // Starts argv[0] (a path) with the rest as its arguments; `running()` tells whether it did.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of the child's standard output, without its line feed; nothing when the
  // output ends or no line comes within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Writes `line` and a line feed to the child's standard input; false when it cannot.
  bool write_line(const std::string& line);
  // Sends `signal` to the child and reaps it; does nothing once done.
  void kill(int signal = SIGKILL);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffered_;
};

}  // namespace velquist::test
