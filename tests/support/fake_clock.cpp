/*
 * Implements the fake clock. One mutex guards both times, the scheduled actions, the sleep records
 * and the sleeper count. Moving the time, in advance or in an automatic sleep, collects the due
 * actions under the lock and runs them after releasing it, so an action may call the clock again.
 * Manual sleepers wait on the condition variable that advance signals.
 */
#include "tests/support/fake_clock.h"

#include <algorithm>

namespace velquist::test {
namespace {

void run(const std::vector<std::function<void()>>& actions) {
  for (const auto& action : actions) action();
}

}  // namespace

FakeClock::FakeClock(std::uint64_t wall_ms) : wall_ms_(wall_ms) {}

std::uint64_t FakeClock::now_unix_ms() {
  std::lock_guard lock(mutex_);
  return wall_ms_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::time_point(steady_);
}

void FakeClock::sleep_for(std::chrono::milliseconds duration) {
  (void)sleep_for(duration, std::stop_token{});
}

bool FakeClock::sleep_for(std::chrono::milliseconds duration, const std::stop_token& wake) {
  std::unique_lock lock(mutex_);
  if (wake.stop_requested()) return false;
  // With stop_after(2), the first two sleeps count the budget down to zero and the third throws
  // StopLoop before recording anything.
  if (sleeps_left_) {
    if (*sleeps_left_ <= 0) throw StopLoop{};
    --*sleeps_left_;
  }
  sleeps_.push_back(duration);
  if (!manual_) {
    auto due = move_locked(duration);
    lock.unlock();
    run(due);
    return !wake.stop_requested();
  }
  const auto wake_time = steady_ + duration;
  // The count lets wait_for_sleeper see this thread before it blocks; the wait returns false when
  // the stop is requested before the wake time is reached.
  ++sleepers_;
  changed_.notify_all();
  const bool slept = changed_.wait(lock, wake, [&] { return steady_ >= wake_time; });
  --sleepers_;
  return slept;
}

void FakeClock::set_manual(bool manual) {
  std::lock_guard lock(mutex_);
  manual_ = manual;
}

void FakeClock::stop_after(int sleeps) {
  std::lock_guard lock(mutex_);
  sleeps_left_ = sleeps;
}

void FakeClock::advance(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  auto due = move_locked(duration);
  changed_.notify_all();
  lock.unlock();
  run(due);
}

void FakeClock::set_wall_ms(std::uint64_t wall_ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ = wall_ms;
}

void FakeClock::at(std::chrono::milliseconds offset, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.emplace_back(offset, std::move(action));
}

std::chrono::milliseconds FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady_);
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::wait_for_sleeper(int count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

std::vector<std::function<void()>> FakeClock::move_locked(std::chrono::milliseconds duration) {
  wall_ms_ += static_cast<std::uint64_t>(duration.count());
  steady_ += duration;
  // Actions not yet due move to the front in their order, and the rest are due. For example,
  // at(100ms, a) then at(50ms, b), followed by advance(100ms) from the start, returns a then b, in
  // the order they were scheduled rather than by offset.
  const auto split = std::stable_partition(actions_.begin(), actions_.end(),
                                           [&](const auto& a) { return a.first > steady_; });
  std::vector<std::function<void()>> due;
  for (auto it = split; it != actions_.end(); ++it) due.push_back(std::move(it->second));
  actions_.erase(split, actions_.end());
  return due;
}

}  // namespace velquist::test
