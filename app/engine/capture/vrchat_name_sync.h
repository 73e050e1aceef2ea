#pragma once

#include "app/engine/state/engine.h"

namespace velquist {

// Tells the service the VRChat account the log names (PUT "/api/me/vrc"), once per VRChat
// user id and pairing, then refreshes the account. Skipped without a VRChat user, without a
// token, or when that id was already sent. A failure is dropped without a trace, so the next
// call tries again; a 401 here does not sign the PC out. Takes the engine lock itself.
void sync_vrchat_name(Engine& engine);

}  // namespace velquist
