/*
 * Decides when a staged clip whose post failed is sent again. A passing failure gives the clip's
 * StagedPost a wait that doubles with each failure. After any reply for the current account,
 * post_staged_clip_again checks under the lock that the wait is over, auto_post is on and the slot
 * is still open, then spawns a task that posts with the Retry trigger. claim_post repeats that
 * check in the post's own hold and clears post_again, so a second claim for the same wait fails.
 */
#include "app/engine/posting/staged_retry.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/engine/schedule/background_tasks.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/schedule/service_time.h"
#include "app/engine/schedule/slot_arming.h"
#include "base/clock.h"
#include "core/service/clock_offset.h"

namespace velquist {
namespace {

void post_again_task(std::shared_ptr<Engine> engine) {
  post_ready_clip(*engine, PostTrigger::Retry);
}

bool slot_open(const EngineState& state, const CaptureTarget& target, std::uint64_t service_now) {
  // With a moment held, target_expired decides; without one, only the target's deadline counts,
  // and a target with no deadline stays open.
  if (state.of_account.moment)
    return !target_expired(target, *state.of_account.moment, service_now);
  return !target.deadline || service_now < *target.deadline;
}

bool retry_due(const EngineState& state, const CaptureState::Ready& ready,
               std::chrono::steady_clock::time_point now, std::uint64_t service_now) {
  return ready.post.post_again && now >= ready.post.retry_after && state.settings.auto_post &&
         slot_open(state, ready.clip.target, service_now);
}

}  // namespace

bool failure_passes(const Error& error) {
  return error.has_http_client_error() || error.has_server_fault();
}

void schedule_retry(StagedPost& post, std::chrono::steady_clock::time_point now) {
  std::chrono::seconds pause = kFirstRetryPause;
  // The pause is 15 s after failure 0, then 30, 60 and 120 s; from the fourth failure on, the loop
  // stops at 120.
  for (unsigned i = 0; i < post.failures && pause < kLongestRetryPause; ++i) pause *= 2;
  post.failures += 1;
  post.post_again = true;
  post.retry_after = now + std::min(pause, kLongestRetryPause);
}

bool claim_post(const EngineState& state, CaptureState::Ready& ready, PostTrigger trigger,
                std::chrono::steady_clock::time_point now, std::uint64_t service_now) {
  if (trigger != PostTrigger::Retry) return true;
  if (!retry_due(state, ready, now, service_now)) return false;
  ready.post.post_again = false;
  return true;
}

void post_staged_clip_again(Engine& engine) {
  {
    EngineLock state = engine.lock_state();
    const auto* ready = std::get_if<CaptureState::Ready>(&state->capture.value);
    // A post already in progress (busy) or no Ready clip means nothing to retry.
    if (ready == nullptr || state->busy) return;
    const std::uint64_t service_now =
        apply_clock_offset(now_unix_ms(engine), median_offset(state->of_server.clock_samples));
    if (!retry_due(*state, *ready, engine.clock().steady_now(), service_now)) return;
  }
  // The lock is released before spawning, so this check only filters; the state can change before
  // the task runs.
  spawn_engine_task(engine, "post_staged_again", post_again_task);
}

}  // namespace velquist
