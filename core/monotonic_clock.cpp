/*
 * Supplies the process-wide monotonic clock backed by steady_clock and this thread's sleep.
 */
#include "core/monotonic_clock.h"

#include <thread>

namespace velquist {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_until(time_point deadline) const override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

const MonotonicClock& system_monotonic_clock() {
  // Built once, on the first call, even with concurrent callers. Every caller gets the same
  // object, which lives until the program ends.
  static const SystemMonotonicClock clock;
  return clock;
}

}  // namespace velquist
