#pragma once

#include "app/engine/posting/post_ready_clip.h"
#include "app/engine/state/engine.h"
#include "base/error.h"
#include "base/messages.h"

namespace velquist {

// Whether a failed post may go through when sent again unchanged: no connection, a time-out,
// a fault of the service's own (5xx). A refusal (the slot closed or not started, already
// posted, too large, a clip the service cannot take, a sign-out) stands.
bool failure_passes(const Error& error);

// Whether `trigger` may post the Ready clip now, in the hold that finds `busy` clear and sets
// it: a retry only while the clip waits for one, and taking it takes the wait away, so that
// however many answers of the service come in, the clip is posted again once at most.
bool claim_post(CaptureState::Ready& ready, PostTrigger trigger);

// The answer to a post of `clip` left it Ready, unposted for `why`. While the clip still
// waits, it keeps the reason for the page; an automatic post that failed for a cause that
// passes leaves it waiting for the service to answer again; any other automatic post or retry
// is over for good and the person is told, with the window shown or not. Takes the lock.
void clip_left_unposted(Engine& engine, const CapturedClip& clip, PostTrigger trigger,
                        const Error& why);

// The service refused the clip for good (`why`) and it was discarded: an automatic post or
// retry tells the person. Takes the lock.
void clip_refused(Engine& engine, PostTrigger trigger, const Error& why);

// The title of the notification about a clip that could not be posted.
inline constexpr MessageId kUnpostedTitle{78};

// The service answered a request of the current account: a staged clip waiting for that is
// posted again, on a task of its own. Call without the lock.
void post_staged_clip_again(Engine& engine);

}  // namespace velquist
