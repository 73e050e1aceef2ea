#include "core/service/clock_offset.h"

#include <algorithm>
#include <vector>

namespace velquist {

std::int64_t median_offset(const std::deque<std::int64_t>& samples) {
  if (samples.empty()) return 0;
  std::vector<std::int64_t> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  // The sum of two 64-bit values needs 65 bits; division truncates toward zero.
  __extension__ using Int128 = __int128;
  const Int128 sum = static_cast<Int128>(sorted[n / 2 - 1]) + sorted[n / 2];
  return static_cast<std::int64_t>(sum / 2);
}

}  // namespace velquist
