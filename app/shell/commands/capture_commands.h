#pragma once

#include <cstdint>

#include "app/engine/state/engine.h"

namespace velquist {

// The second hold of a retake, after the taken clip's files were deleted: the capture is
// armed again for the clip's slot while its window is open on the service clock, else Idle.
// Only while the capture still holds the taken clip: a newer clip or state that a task set
// meanwhile is left with its record and files.
void settle_retaken_capture(EngineState& state, const CapturedClip& taken,
                            std::uint64_t service_now);

}  // namespace velquist
