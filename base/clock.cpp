/*
 * Implements the machine's real time behind the Clock interface, plus the sleep_until helper every
 * Clock shares.
 */
#include "base/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velquist {

void Clock::sleep_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - steady_now();
  // Rounding up keeps the sleep from ending early: 1.2 ms left sleeps 2 ms; a deadline already
  // passed sleeps not at all.
  if (left > left.zero()) sleep_for(std::chrono::ceil<std::chrono::milliseconds>(left));
}

std::uint64_t SystemClock::now_unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::chrono::steady_clock::time_point SystemClock::steady_now() {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool SystemClock::sleep_for(std::chrono::milliseconds duration, const std::stop_token& wake) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing but `wake` notifies, so the wait ends at the deadline or when woken.
  (void)woken.wait_for(lock, wake, duration, [] { return false; });
  return !wake.stop_requested();
}

Clock& system_clock() {
  // A function-local static, built on the first call; every later call returns the same instance.
  static SystemClock clock;
  return clock;
}

}  // namespace velquist
