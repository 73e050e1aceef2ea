#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace velquist::test {

// The stand-in frame sender (tests/support/programs/fake_spout_sender.cpp) as a process of its
// own, publishing under this process's shared name prefix; `ready()` once its objects are out.
// Ended with SIGTERM when this object goes away, so it removes its objects itself.
class FakeSpoutSenderProcess {
 public:
  explicit FakeSpoutSenderProcess(const std::vector<std::string>& options = {});
  ~FakeSpoutSenderProcess();
  FakeSpoutSenderProcess(const FakeSpoutSenderProcess&) = delete;
  FakeSpoutSenderProcess& operator=(const FakeSpoutSenderProcess&) = delete;

  bool ready() const { return ready_; }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& options);

  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace velquist::test
