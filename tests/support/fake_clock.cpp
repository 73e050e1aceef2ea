#include "tests/support/fake_clock.h"

namespace velquist::test {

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
  std::unique_lock lock(mutex_);
  if (sleeps_left_) {
    if (*sleeps_left_ <= 0) throw StopLoop{};
    --*sleeps_left_;
  }
  sleeps_.push_back(duration);
  if (!manual_) {
    wall_ms_ += static_cast<std::uint64_t>(duration.count());
    steady_ += duration;
    return;
  }
  const auto wake = steady_ + duration;
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return steady_ >= wake; });
  --sleepers_;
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
  std::lock_guard lock(mutex_);
  wall_ms_ += static_cast<std::uint64_t>(duration.count());
  steady_ += duration;
  changed_.notify_all();
}

void FakeClock::set_wall_ms(std::uint64_t wall_ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ = wall_ms;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::wait_for_sleeper(int count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

}  // namespace velquist::test
