#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "app/engine/state/engine.h"

namespace velquist {

// At most this many server clock samples are kept; the offset is their median.
inline constexpr std::size_t kClockSampleLimit = 5;

// Adds the sample of one fetch sent at `t0` and parsed at `t1` (PC clock) whose reply said
// `server_now`: only for a round trip of 0 to 10 s, the oldest dropped beyond the limit.
void push_clock_sample(std::deque<std::int64_t>& samples, std::uint64_t t0, std::uint64_t t1,
                       std::optional<std::uint64_t> server_now);

// The engine's heartbeat towards the service, while paired and VRChat runs: fetches the
// moment, feeds the clock offset, applies the account's language and region, expires a
// capture whose slot is over, arms a newly opened slot (or the first-clip offer) and
// announces it; once the service answered, a staged clip waiting for that is posted again.
// Failures go to the status. Takes the engine lock itself.
void refresh_moment(Engine& engine);

}  // namespace velquist
