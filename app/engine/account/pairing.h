#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine.h"
#include "base/error.h"
#include "core/service/api_client.h"

namespace velquist {

// The reply of POST "/api/device/poll".
struct PollReply {
  std::string status;
  std::optional<std::string> token;

  bool operator==(const PollReply&) const = default;
};

// Strict reader of a whole poll reply (object or array form).
Result<PollReply> read_poll_reply(std::string_view text);

// The wait before each poll: the service's interval in seconds, at least 2 and at most one
// hour, so that no value can wrap into a zero wait.
std::chrono::seconds poll_wait(std::uint64_t interval_seconds);

// Task body of one device-code pairing begun by `start_pairing`: polls with `job.client`
// (never with the stored token) every `poll_wait(job.interval)` until the code is approved,
// expires or the poll fails. Replacing or dropping the pairing wakes its wait and ends the
// poll without a request. A reply is judged by its own pairing, not by the account: it acts
// only while that pairing is still the pending one (a sign-out leaves it running, so an
// approval signs the PC in whenever it comes); once the pairing was cancelled, replaced or
// left behind by a server change, the reply is dropped without a trace and the poll ends.
void pairing_poll(const PairingPollJob& job, Engine& engine);

// Hands `job` to the engine's one poll task, starting it when none runs. A running task takes
// the newest job once its current pairing has ended, at once when that one was replaced, so a
// page starting pairings in a loop holds one poll thread however long the service's interval.
// The job of a pairing already replaced or dropped is not taken: handed over late, it would
// displace the newer pairing's job.
void start_pairing_poll(Engine& engine, PairingPollJob job);
// The same in two steps, for a caller that commits the pairing in a hold of its own: the job
// handed over in that hold; true when a poll task must then be spawned, after the hold.
bool hand_pairing_poll(EngineState& state, PairingPollJob job);
void spawn_pairing_poll(Engine& engine);

// The last step of every way of pairing ("device_code", "web_link", "guest"), in two parts.
// `store_signed_in_token`, in the hold that found the reply that brought the token still
// current: stores the new token and replaces what the tool knew of the account before with a
// fresh value (`replace_account_state`), keeping only the usage events no account's state
// was known for. `after_sign_in`, after that hold: saves, reports "Connected",
// refreshes the account and the VRChat name, then starts the moment refresh in the
// background. Never fails.
void store_signed_in_token(EngineState& state, const std::string& token);
void after_sign_in(Engine& engine, const std::string& method);

// Both parts for a token asked for the account `asked` (a guest start, a web link): true once
// the PC is signed in; false, with nothing stored, sent or shown, when that account is no
// longer the current one. Call it without the engine lock.
bool pairing_completed(Engine& engine, const std::string& token, const std::string& method,
                       const AccountStamp& asked);

// Drops the pending device-code pairing, as the person cancels it; its poll wakes and ends,
// and a start still waiting for its code shows nothing.
void cancel_pending_pairing(Engine& engine);

}  // namespace velquist
