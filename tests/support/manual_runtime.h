#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime/runtime.h"

namespace velquist::test {

// A runtime that queues tasks until the test runs them, so spawned work happens at a point the
// test chooses and on the test's thread.
class ManualRuntime final : public Runtime {
 public:
  void spawn(std::string name, std::function<void()> task) override { push(std::move(name), std::move(task)); }
  void spawn_blocking(std::string name, std::function<void()> task) override {
    push(std::move(name), std::move(task));
  }

  // Runs queued tasks (including ones they spawn) until none is left; returns how many ran.
  int run_all() {
    int ran = 0;
    while (auto next = pop()) {
      run_guarded(next->first, next->second);
      ++ran;
    }
    return ran;
  }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  void push(std::string name, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(std::move(name), std::move(task));
  }
  std::optional<std::pair<std::string, std::function<void()>>> pop() {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return std::nullopt;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

  std::mutex mutex_;
  std::deque<std::pair<std::string, std::function<void()>>> tasks_;
};

}  // namespace velquist::test
