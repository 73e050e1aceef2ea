#include "app/engine/posting/staged_retry.h"

#include <memory>
#include <utility>

#include "app/engine/messages/notify.h"
#include "app/engine/schedule/background_tasks.h"
#include "app/engine/state/engine_ops.h"
#include "base/messages.h"

namespace velquist {
namespace {

void tell_unposted(Engine& engine, const Error& why) {
  (void)notify(engine, format_message(kUnpostedTitle), why.short_text());
}

void post_again_task(std::shared_ptr<Engine> engine) {
  post_ready_clip(*engine, PostTrigger::Retry);
}

}  // namespace

bool failure_passes(const Error& error) {
  return error.has_http_client_error() || error.has_server_fault();
}

bool claim_post(CaptureState::Ready& ready, PostTrigger trigger) {
  if (trigger != PostTrigger::Retry) return true;
  return std::exchange(ready.post_again, false);
}

void clip_left_unposted(Engine& engine, const CapturedClip& clip, PostTrigger trigger,
                        const Error& why) {
  const std::string shown = shown_error_text(why);
  bool waits_for_service = false;
  {
    EngineLock state = engine.lock_state();
    auto* ready = std::get_if<CaptureState::Ready>(&state->capture.value);
    // A clip the person took back or replaced meanwhile is no longer theirs to hear about.
    if (ready == nullptr || ready->clip.video != clip.video) return;
    ready->unposted = shown;
    // Only an automatic post waits for the service: the person who posted from the page
    // saw the answer there and posts again when they choose.
    waits_for_service = trigger == PostTrigger::AutoPost && failure_passes(why);
    ready->post_again = waits_for_service;
  }
  if (!waits_for_service && trigger != PostTrigger::Page) tell_unposted(engine, why);
}

void clip_refused(Engine& engine, PostTrigger trigger, const Error& why) {
  if (trigger != PostTrigger::Page) tell_unposted(engine, why);
}

void post_staged_clip_again(Engine& engine) {
  {
    EngineLock state = engine.lock_state();
    const auto* ready = std::get_if<CaptureState::Ready>(&state->capture.value);
    if (ready == nullptr || !ready->post_again || state->busy) return;
  }
  spawn_engine_task(engine, "post_staged_again", post_again_task);
}

}  // namespace velquist
