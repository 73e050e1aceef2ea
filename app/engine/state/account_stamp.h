#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"
#include "base/error.h"
#include "core/service/api_client.h"

namespace velquist {

// The account a request to the service was asked for. A reply acts only while this is still
// the account the PC is in: once it changed (another server, a sign-in or a sign-out),
// whatever the reply says belongs to an account that is gone. Starting or cancelling a
// device-code pairing changes no account: its replies are judged by the pairing itself
// (`PendingPairing`).
struct AccountStamp {
  std::string server;  // as the clients build on it (`api_base_url`)
  std::uint64_t generation = 0;

  bool operator==(const AccountStamp&) const = default;
};

// The state as it is now; read under the lock.
AccountStamp account_stamp(const EngineState& state);

// Every change of the account (a server change, a sign-in, a sign-out, a 401's included) goes
// through this, in the hold that makes the change: what the tool knew of the account before is
// replaced whole by a fresh value, its pairings end (their polls woken), and every request
// asked for it is stale from then on.
void replace_account_state(EngineState& state);

// The one gate of every reply: the held lock while `asked` is still the current state, so the
// reply's effects are committed in the same hold as the check; nothing when it is not, and the
// reply is then dropped without a trace.
std::optional<EngineLock> lock_if_current(Engine& engine, const AccountStamp& asked);
bool still_current(Engine& engine, const AccountStamp& asked);

// A client for the configured server and the stamp it was built under, taken in one hold so
// that the token it carries is always the one stored for that server.
struct AskedClient {
  ApiClient client;
  AccountStamp asked;
};

enum class WithToken : bool { No = false, Yes = true };
AskedClient asked_client(Engine& engine, WithToken token = WithToken::Yes);
// The same, in a hold the caller already has.
AskedClient asked_client(const Engine& engine, const EngineState& state,
                         WithToken token = WithToken::Yes);

// Shows the error of a reply to `asked` in the status, in one hold with the check, when that
// state is still current (an `Unauthorized` error signs the PC out there too); false, with
// nothing changed, when the reply was dropped. Never call with the lock held.
bool set_reply_error(Engine& engine, const AccountStamp& asked, const Error& error);

}  // namespace velquist
