/*
 * Applies a fetched moment to the capture under the caller's lock. `apply_moment` first expires a
 * target whose slot is over, then arms the moment's active slot, or, when that does not arm, the
 * one-time first-clip offer, and stores the moment last. Arming records (day, slot) in the
 * account's `notified_slots`, which keeps the active slot from being armed twice on one day.
 * Everything that happened is reported in an `ArmingOutcome` for steps after the lock.
 */
#include "app/engine/schedule/slot_arming.h"

#include <algorithm>
#include <utility>

namespace velquist {
namespace {

bool slot_posted(const Moment& moment, const std::string& slot) {
  return std::ranges::find(moment.posted_slots, slot) != moment.posted_slots.end();
}

// The target of the capture when it has one (Armed, Recording, Ready).
const CaptureTarget* capture_target(const CaptureState& capture) {
  if (const auto* armed = std::get_if<CaptureState::Armed>(&capture.value)) return &armed->target;
  if (const auto* rec = std::get_if<CaptureState::Recording>(&capture.value)) return &rec->target;
  if (const auto* ready = std::get_if<CaptureState::Ready>(&capture.value)) {
    return &ready->clip.target;
  }
  return nullptr;
}

bool is_idle(const CaptureState& capture) {
  return std::holds_alternative<CaptureState::Idle>(capture.value);
}

// Nothing expires while `busy`, so a post under way keeps its clip. Only a Ready clip is handed
// out, with whether its slot shows posted, and its preview dropped; any other target is simply
// reset to a default-constructed capture.
void expire(EngineState& state, const Moment& moment, std::uint64_t now, ArmingOutcome& out) {
  const CaptureTarget* target = capture_target(state.capture);
  if (!target || !target_expired(*target, moment, now) || state.busy) return;
  if (const auto* ready = std::get_if<CaptureState::Ready>(&state.capture.value)) {
    out.expired = *ready;
    // The day is compared too, because the same slot name on another day's moment is a different
    // slot.
    out.expired_slot_posted = target->day == moment.day && slot_posted(moment, target->slot);
    state.preview.reset();
  }
  state.capture = CaptureState{};
}

bool kind_wanted(const Settings& settings, SlotKind kind) {
  return kind == SlotKind::Hourly ? settings.hourly : settings.now;
}

// Returns true only when it armed, which makes `apply_moment` skip the first-clip offer. An Armed
// capture counts as free, so a newer active slot replaces an armed target that was never recorded.
bool arm_active_slot(EngineState& state, const Moment& moment, ArmingOutcome& out) {
  if (!moment.active) return false;
  const SlotStatus& slot = *moment.active;
  if (!kind_wanted(state.settings, slot.kind) || slot.posted) return false;
  // A slot met while a recording runs or a clip waits stays unrecorded, so a later refresh
  // can still arm it.
  const bool free =
      is_idle(state.capture) || std::holds_alternative<CaptureState::Armed>(state.capture.value);
  if (!free || state.of_account.notified_slots.contains({moment.day, slot.slot})) return false;
  state.of_account.notified_slots.insert({moment.day, slot.slot});
  CaptureTarget target{moment.day, slot.slot, slot.kind, slot.deadline, slot.window_ends_at, false};
  state.capture = CaptureState{CaptureState::Armed{target}};
  out.armed = std::move(target);
  return true;
}

// Only from Idle, and only once per settings (`first_capture_offered`). The offer becomes an
// hourly-kind target flagged first, with the offer's `until` as deadline and no window end.
void offer_first_clip(EngineState& state, const Moment& moment, ArmingOutcome& out) {
  if (!moment.first_capture || slot_posted(moment, moment.first_capture->slot) ||
      state.settings.first_capture_offered || !is_idle(state.capture)) {
    return;
  }
  const FirstCaptureSlot& offer = *moment.first_capture;
  state.of_account.notified_slots.insert({moment.day, offer.slot});
  CaptureTarget target{moment.day, offer.slot, SlotKind::Hourly, offer.until, std::nullopt, true};
  state.capture = CaptureState{CaptureState::Armed{target}};
  state.settings.first_capture_offered = true;
  out.armed = std::move(target);
  out.offer_when = state.of_account.just_connected ? "connected" : "vrchat_started";
}

}  // namespace

bool target_expired(const CaptureTarget& target, const Moment& moment, std::uint64_t now) {
  // With a deadline, now equal to it already ends the target (deadline 1000, now 1000 gives true);
  // without one, only a moment of another day ends it. A slot posted on the target's own day ends
  // it either way.
  if (target.deadline ? now >= *target.deadline : target.day != moment.day) return true;
  return target.day == moment.day && slot_posted(moment, target.slot);
}

ArmingOutcome apply_moment(EngineState& state, Moment moment, std::uint64_t now) {
  ArmingOutcome out;
  expire(state, moment, now, out);
  // Expiring first frees the capture, so a new slot can be armed in the same call.
  if (!arm_active_slot(state, moment, out)) offer_first_clip(state, moment, out);
  state.of_account.moment = std::move(moment);
  return out;
}

}  // namespace velquist
