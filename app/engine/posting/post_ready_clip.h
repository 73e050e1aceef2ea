#pragma once

#include <cstdint>

#include "app/engine/state/engine.h"

namespace velquist {

// Who asked for a post: the page (`post_staged`), the capture job right after recording
// (`auto_post`), or the service answering again after an automatic post failed for a cause
// that passes.
enum class PostTrigger : std::uint8_t { Page, AutoPost, Retry };

// Posts the clip waiting in the Ready capture and turns the service's answer into the tool's
// next state: posted (kept as the last clip, capture Idle), queued on this PC for a guest
// whose trial clips are used up, discarded (already posted, slot closed), or left Ready for
// another try (not started yet, an error), keeping why for the page; what the person is told
// of it is the clip's fate's (clip_fate.h). Does nothing unless a clip is Ready and no posting
// runs, and for a retry unless its retry is due (staged_retry.h). Every answer ends with a
// moment refresh started in the background. Takes the engine lock itself.
void post_ready_clip(Engine& engine, PostTrigger trigger = PostTrigger::Page);

}  // namespace velquist
