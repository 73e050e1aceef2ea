#pragma once

#include <cstdint>

#include "tests/support/network_faults.h"

namespace velquist::test {

// The fake clock's service day and time (2026-01-01 09:00 in UTC+9), and a slot of that day
// open for a quarter of an hour from then (its window ending after ten minutes).
inline constexpr std::uint64_t kStagedWall = 1'767'225'600'000;
inline const CaptureTarget kStagedTarget{"2026-01-01", "09", SlotKind::Hourly,
                                         kStagedWall + 900'000, kStagedWall + 600'000};

// An engine paired to the stand-in service with VRChat running, recording a clip for
// `kStagedTarget` with `auto_post` as given; its capture writes the clip's video and poster as
// the real one does. The test scripts the service's replies.
class StagedClipBench : public FaultBench {
 public:
  explicit StagedClipBench(bool auto_post = true);

  // The recording ends with its clip Ready (posted at once with `auto_post` on), and what
  // that started runs.
  void record();
};

}  // namespace velquist::test
