#pragma once

#include <chrono>
#include <cstdint>

#include "app/engine/posting/post_ready_clip.h"
#include "app/engine/state/engine.h"
#include "base/error.h"

namespace velquist {

// The wait after a staged clip's first passing failure before it is posted again; each
// further failure doubles it, up to `kLongestRetryPause`. The post's own failure starts a
// moment refresh at once: a service that has just failed is given time to recover before the
// clip is sent again.
inline constexpr std::chrono::seconds kFirstRetryPause{15};
inline constexpr std::chrono::seconds kLongestRetryPause{120};

// Whether a failed post may go through when sent again unchanged: no connection, a time-out,
// a fault of the service's own (5xx). A refusal (the slot closed or not started, already
// posted, too large, a redirect, a clip the service cannot take, a sign-out) stands.
bool failure_passes(const Error& error);

// After a passing failure at `now` (steady clock): the clip goes again at a successful
// contact with the service once its wait is over.
void schedule_retry(StagedPost& post, std::chrono::steady_clock::time_point now);

// Whether `trigger` may post the Ready clip now, in the hold that finds `busy` clear and sets
// it. A retry goes only while the clip waits for one and its wait is over, `auto_post` is
// still on, and its slot is still open by the moment held and the service's clock
// (`service_now`), the same test the moment refresh's expiry makes; taking it takes the wait
// away, so however many contacts ask for it, one post goes.
bool claim_post(const EngineState& state, CaptureState::Ready& ready, PostTrigger trigger,
                std::chrono::steady_clock::time_point now, std::uint64_t service_now);

// The service answered a request of the current account: a staged clip whose retry is due is
// posted again, on a task of its own. Call without the lock.
void post_staged_clip_again(Engine& engine);

}  // namespace velquist
