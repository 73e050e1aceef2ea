#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core/monotonic_clock.h"

namespace velquist::test {

// A monotonic clock whose sleeps return at once, moving its time to the deadline. Actions
// scheduled with `at` run on the sleeping thread when the time reaches them.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  FakeMonotonicClock();

  time_point now() const override;
  void sleep_until(time_point deadline) const override;

  // Runs `action` once the clock has moved `offset` past its start.
  void at(std::chrono::milliseconds offset, std::function<void()> action);
  std::chrono::milliseconds elapsed() const;
  time_point start() const { return start_; }

 private:
  const time_point start_;
  mutable std::mutex mutex_;
  mutable time_point now_;
  mutable std::vector<std::pair<time_point, std::function<void()>>> actions_;
};

}  // namespace velquist::test
