#include "base/clock.h"

#include <thread>

namespace velquist {

void Clock::sleep_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - steady_now();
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

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velquist
