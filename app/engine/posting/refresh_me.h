#pragma once

#include "app/engine/state/engine.h"

namespace velquist {

// Asks the service who the paired account is (GET "/api/me") and stores it; applies the
// account's language; a staged clip waiting for the service to answer again is posted again.
// Once the account is signed up (not a guest), posts today's clips kept in the guest queue,
// oldest first, and drops those of other days. Without a token it does nothing; a failure is
// shown with `set_error` (a 401 signs the PC out). A reply that comes once the person left the
// account it was asked for is dropped: nothing stored, shown or signed out, no clip posted.
// Takes the engine lock itself; runs as its own task or is awaited by one.
void refresh_me(Engine& engine);

}  // namespace velquist
