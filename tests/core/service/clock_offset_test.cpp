/*
 * Checks median_offset on a table of sample sets, from the empty set to values at the int64
 * limits.
 */
#include "core/service/clock_offset.h"

#include <gtest/gtest.h>

#include <limits>

namespace velquist {
namespace {

// Empty gives 0, and an odd count gives the middle value after sorting (120, -40, 5000 gives 120).
// An even count averages the two middle values rounded toward zero (1, 2 gives 1; -1, -2 gives
// -1), without overflow even at kMax and kMin.
TEST(MedianOffset, Table) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::deque<std::int64_t> samples;
    std::int64_t expected;
  } cases[] = {
      {{}, 0},
      {{42}, 42},
      {{120, -40, 5000}, 120},
      {{10, 20}, 15},
      {{-1, -2}, -1},
      {{1, 2}, 1},
      {{300, 100, 200, 400, 0}, 200},
      {{kMax, kMax - 2}, kMax - 1},
      {{kMin, kMin + 2}, kMin + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(median_offset(c.samples), c.expected);
}

}  // namespace
}  // namespace velquist
