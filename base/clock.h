#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace velquist {

// Time as the engine, its tasks and the capture services see it; tests substitute a fake so
// that loops run single passes and waits take no real time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since 1970-01-01 UTC; 0 when the clock stands before 1970.
  virtual std::uint64_t now_unix_ms() = 0;
  // Monotonic time for intervals that must not jump with the wall clock.
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Sleeps like `sleep_for` unless `wake` is requested first, which ends the sleep at once (a
  // task waiting out a long interval must not outlive the work it waits for); false when
  // woken, also when `wake` was requested before the call.
  virtual bool sleep_for(std::chrono::milliseconds duration, const std::stop_token& wake) = 0;

  // Sleeps until `steady_now()` reaches `deadline`, rounded up to whole milliseconds; returns
  // at once when it already has.
  void sleep_until(std::chrono::steady_clock::time_point deadline);
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  std::uint64_t now_unix_ms() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
  bool sleep_for(std::chrono::milliseconds duration, const std::stop_token& wake) override;
};

// The process's one system clock.
Clock& system_clock();

}  // namespace velquist
