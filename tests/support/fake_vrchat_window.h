#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace velquist::test {

// The stand-in VRChat window (tests/support/programs/fake_vrchat_window.cpp) with the given
// options, started on $DISPLAY; `ready()` once its window is mapped and painted. Killed when
// this object goes away.
class FakeVrchatWindow {
 public:
  explicit FakeVrchatWindow(const std::vector<std::string>& options = {});

  bool ready() const { return ready_; }
  // Has the stand-in destroy its window now (and end), as --close-after would.
  void close_now();
  // Has the stand-in shrink its window to 640x360 (its frame with it).
  void shrink_now();
  ChildProcess& process() { return process_; }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& options);

  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace velquist::test
