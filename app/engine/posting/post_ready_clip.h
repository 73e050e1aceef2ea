#pragma once

#include "app/engine/state/engine.h"

namespace velquist {

// Posts the clip waiting in the Ready capture and turns the service's answer into the tool's
// next state: posted (kept as the last clip, capture Idle), queued on this PC for a guest
// whose trial clips are used up, discarded (already posted, slot closed), or left Ready for
// another try (not started yet, an error). Does nothing unless a clip is Ready and no posting
// runs. Every answer ends with a moment refresh started in the background. Takes the engine
// lock itself.
void post_ready_clip(Engine& engine);

}  // namespace velquist
