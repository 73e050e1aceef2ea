#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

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
// poll without a request. A reply that arrives once the pairing no longer belongs to this poll
// ends it without a trace: an approval pairs nothing, and an expiry or failure is not shown,
// so a newer pairing is never cancelled by it.
void pairing_poll(const PairingPollJob& job, Engine& engine);

// Hands `job` to the engine's one poll task, starting it when none runs. A running task takes
// the newest job once its current pairing has ended, at once when that one was replaced, so a
// page starting pairings in a loop holds one poll thread however long the service's interval.
// The job of a pairing already replaced or dropped is not taken: handed over late, it would
// displace the newer pairing's job.
void start_pairing_poll(Engine& engine, PairingPollJob job);

// What a device token from the service was asked for: the base address of the client that
// asked (`ApiClient::base_url`) and, for a device-code poll, the wake-up of the pairing it
// polled for (none for the other ways).
struct TokenRequest {
  std::string server;
  std::stop_token pairing;
};

// The last step of every way of pairing ("device_code", "web_link", "guest"): stores the new
// token, resets what belonged to the previous account, reports "Connected", refreshes the
// account and the VRChat name, then starts the moment refresh in the background, and returns
// true. A token whose request is no longer current (the server address changed, or its pairing
// was dropped or replaced, while the service worked on it) is dropped instead and false
// returned: nothing is stored, sent or shown. Never fails; call it without the engine lock.
bool pairing_completed(Engine& engine, const std::string& token, const std::string& method,
                       const TokenRequest& asked);

}  // namespace velquist
