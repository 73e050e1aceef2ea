#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace velquist::test {

// Thrown from `sleep_for` once the configured number of sleeps has passed, so that a test can
// leave an endless loop after a known number of passes.
struct StopLoop {};

// A clock whose time moves only when the test says so.
// - Automatic mode (default): `sleep_for` records the duration, advances both clocks by it and
//   returns at once.
// - Manual mode: `sleep_for` blocks until another thread calls `advance` past its wake time.
// A wakeable sleep whose wake is requested returns at once in either mode, recording nothing
// when it already was at the call; in automatic mode an action run during the sleep may wake
// it, which it reports once the time has moved.
// The steady time starts at the clock's epoch; actions scheduled with `at` run on the thread
// that moves the time past them.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t wall_ms = 1'767'225'600'000);  // 2026-01-01T00:00:00Z

  std::uint64_t now_unix_ms() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
  bool sleep_for(std::chrono::milliseconds duration, const std::stop_token& wake) override;

  void set_manual(bool manual);
  // Throw StopLoop from the sleep after `sleeps` further sleeps have returned.
  void stop_after(int sleeps);
  void advance(std::chrono::milliseconds duration);
  void set_wall_ms(std::uint64_t wall_ms);
  // Runs `action` once, when the steady time has moved `offset` past its start.
  void at(std::chrono::milliseconds offset, std::function<void()> action);
  // How far the steady time has moved since the start.
  std::chrono::milliseconds elapsed() const;
  std::vector<std::chrono::milliseconds> sleeps() const;
  // Blocks until some thread sleeps in manual mode (for interleavings).
  void wait_for_sleeper(int count = 1) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::uint64_t wall_ms_;
  std::chrono::steady_clock::duration steady_{};
  bool manual_ = false;
  int sleepers_ = 0;
  std::optional<int> sleeps_left_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::pair<std::chrono::steady_clock::duration, std::function<void()>>> actions_;

  // Moves both clocks; returns the actions now due, to be run outside the lock.
  std::vector<std::function<void()>> move_locked(std::chrono::milliseconds duration);
};

}  // namespace velquist::test
