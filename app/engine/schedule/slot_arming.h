#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"

namespace velquist {

// What one fetched moment did to the capture, for the steps taken after the lock is released.
struct ArmingOutcome {
  // A Ready clip whose slot is over, taken out of the capture, for its fate to be settled
  // (`clip_expired`); whether the moment lists its slot as posted.
  std::optional<CaptureState::Ready> expired;
  bool expired_slot_posted = false;
  // The target just armed, to be announced.
  std::optional<CaptureTarget> armed;
  // For the first-clip offer: "connected" right after a pairing, else "vrchat_started".
  std::optional<std::string> offer_when;
};

// A target is over once its deadline has come (on the service's clock `now`), or, without a
// deadline, once the service day has moved on, or once its slot was posted that day.
bool target_expired(const CaptureTarget& target, const Moment& moment, std::uint64_t now);

// Applies a fetched moment in the caller's one hold of the lock: expires a capture whose slot
// is over (never while a post runs), arms the active slot once per (day, slot), else offers
// the first clip, and stores the moment. `now` is the service's clock.
ArmingOutcome apply_moment(EngineState& state, Moment moment, std::uint64_t now);

}  // namespace velquist
