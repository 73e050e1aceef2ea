#pragma once

#include "app/engine/state/engine.h"

namespace velquist {

// Each takes the engine lock for the whole write; never call with the lock held.

// Writes settings.json (and the keyring entry) from the state; a failure is one diagnostic
// line, the in-memory settings stay as they are.
void persist_settings(Engine& engine);

// Writes trial_queue.json from the state's queue; a failure is one diagnostic line. True when
// the file on disk now holds the queue.
bool save_trial_queue(Engine& engine);

// Signs the PC out locally: forgets the token, replaces what the tool knew of the account with
// a fresh value (`replace_account_state`), deletes the "last" folder and writes the settings;
// every request asked before is stale from then on. Emits nothing: the caller does.
void forget_credentials(Engine& engine);
// The same in a hold the caller already has.
void forget_credentials(Engine& engine, EngineState& state);

}  // namespace velquist
