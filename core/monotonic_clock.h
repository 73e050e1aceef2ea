#pragma once

#include <chrono>

namespace velquist {

// The monotonic time the selfie receiver paces itself by. Tests give a clock whose sleeps
// return at once, so searches and recordings of seconds run in no time.
class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_until(time_point deadline) const = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_until.
const MonotonicClock& system_monotonic_clock();

}  // namespace velquist
