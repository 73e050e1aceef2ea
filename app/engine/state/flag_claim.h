#pragma once

#include "app/engine/state/engine.h"

namespace velquist {

// Holds one of the state's guard flags (`busy`, `queue_upload_running`) for one run. The caller
// set the flag in the same hold of the lock in which it found it clear; the claim clears it
// once, at `release` or on the way out, exceptions included.
class FlagClaim {
 public:
  FlagClaim(Engine& engine, bool EngineState::*flag) : engine_(engine), flag_(flag) {}
  FlagClaim(const FlagClaim&) = delete;
  FlagClaim& operator=(const FlagClaim&) = delete;
  ~FlagClaim() {
    if (!released_) release();
  }

  // Clears the flag in a hold of the lock the caller already has.
  void release(EngineState& state) {
    released_ = true;
    state.*flag_ = false;
  }
  // Takes the lock: call without it.
  void release() { release(*engine_.lock_state()); }

 private:
  Engine& engine_;
  bool EngineState::*flag_;
  bool released_ = false;
};

}  // namespace velquist
