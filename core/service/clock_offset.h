#pragma once

#include <cstdint>
#include <deque>

namespace velquist {

// The median of the server-minus-PC offset samples in milliseconds (0 when there are none).
// An even count gives the mean of the two middle values, rounded toward zero.
std::int64_t median_offset(const std::deque<std::int64_t>& samples);

}  // namespace velquist
