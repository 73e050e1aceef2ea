/*
 * A test clock whose time moves only when someone sleeps: sleep_until jumps the time forward to
 * the deadline, then runs each action registered with at whose time has been reached. One mutex
 * guards the time and the action list, so now, at and sleep_until may be called from different
 * threads.
 */
#include "tests/support/fake_monotonic_clock.h"

#include <algorithm>

namespace velquist::test {

FakeMonotonicClock::FakeMonotonicClock()
    : start_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)), now_(start_) {}

MonotonicClock::time_point FakeMonotonicClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeMonotonicClock::sleep_until(time_point deadline) const {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    // max keeps the time from going back: a deadline already passed leaves now_ unchanged, but due
    // actions still run.
    now_ = std::max(now_, deadline);
    // Actions still in the future move to the front in their registration order; those at or
    // before now_ end up from split onwards.
    auto split = std::stable_partition(actions_.begin(), actions_.end(),
                                       [&](const auto& a) { return a.first > now_; });
    for (auto it = split; it != actions_.end(); ++it) due.push_back(std::move(it->second));
    actions_.erase(split, actions_.end());
  }
  // Actions run after the lock is released, so one may call now, at or sleep_until itself; an
  // action it adds for a time already reached waits for the next sleep.
  for (auto& action : due) action();
}

void FakeMonotonicClock::at(std::chrono::milliseconds offset, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.emplace_back(start_ + offset, std::move(action));
}

std::chrono::milliseconds FakeMonotonicClock::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_);
}

}  // namespace velquist::test
