#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/runtime/runtime.h"

namespace velquist::test {

// A runtime that only records the names of the tasks spawned on it, in order, and never runs
// them: for tests of what gets started rather than of what the tasks do.
class NamingRuntime final : public Runtime {
 public:
  void spawn(std::string name, std::function<void()>) override { names.push_back(std::move(name)); }
  void spawn_blocking(std::string name, std::function<void()>) override {
    names.push_back(std::move(name));
  }
  std::vector<std::string> names;
};

}  // namespace velquist::test
