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
// poll without a request. Each poll is asked from the account state of its pass: a reply that
// comes once that state is gone is dropped without a trace (an approval pairs nothing, an
// expiry or failure is not shown and signs nothing out), and the poll goes on only while its
// pairing is still the pending one.
void pairing_poll(const PairingPollJob& job, Engine& engine);

// Hands `job` to the engine's one poll task, starting it when none runs. A running task takes
// the newest job once its current pairing has ended, at once when that one was replaced, so a
// page starting pairings in a loop holds one poll thread however long the service's interval.
// The job of a pairing already replaced or dropped is not taken: handed over late, it would
// displace the newer pairing's job.
void start_pairing_poll(Engine& engine, PairingPollJob job);

// The last step of every way of pairing ("device_code", "web_link", "guest"): stores the new
// token, resets what belonged to the previous account, reports "Connected", refreshes the
// account and the VRChat name, then starts the moment refresh in the background, and returns
// true. A token asked from a state that is no longer current is dropped instead and false
// returned: nothing is stored, sent or shown. Never fails; call it without the engine lock.
bool pairing_completed(Engine& engine, const std::string& token, const std::string& method,
                       const AccountStamp& asked);

// Drops the pending device-code pairing, as the person cancels it; its poll wakes and ends.
void cancel_pending_pairing(Engine& engine);

}  // namespace velquist
