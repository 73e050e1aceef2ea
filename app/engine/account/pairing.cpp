#include "app/engine/account/pairing.h"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/engine/capture/vrchat_name_sync.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/background_tasks.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/runtime/runtime.h"
#include "base/clock.h"
#include "base/messages.h"
#include "core/json/json_record.h"
#include "core/service/api_endpoints.h"
#include "core/service/device_token.h"

namespace velquist {
namespace {

constexpr std::array kPollReplyFields = {
    json_field<&PollReply::status>("status"),
    json_field<&PollReply::token>("token"),
};
constexpr JsonRecord<PollReply> kPollReply{"struct PollReply", kPollReplyFields, 1};

constexpr std::uint64_t kMinPollSeconds = 2;
constexpr std::uint64_t kMaxPollSeconds = 3600;

enum class PollState { Pending, Approved, Expired };

struct PollOutcome {
  PollState state;
  std::string token;  // set when approved
};

// One poll request and what its reply means. The reply and the token never reach a log.
Result<PollOutcome> poll_once(const ApiClient& client, const std::string& device_code) {
  auto request = client.prepare(api::kDevicePoll);
  if (!request) return fail(request.error());
  set_json_body(*request, {{"device_code", device_code}});
  auto sent = client.send(*request);
  if (!sent) return fail(sent.error());
  if (sent->status == 410) return PollOutcome{PollState::Expired, {}};
  auto text = checked_response_text(std::move(*sent));
  if (!text) return fail(text.error());
  auto reply = read_poll_reply(*text);
  if (!reply) return fail(reply.error());
  if (reply->status == "pending") return PollOutcome{PollState::Pending, {}};
  if (reply->status == "approved" && reply->token) {
    if (auto usable = check_device_token(*reply->token); !usable) return fail(usable.error());
    return PollOutcome{PollState::Approved, std::move(*reply->token)};
  }
  return PollOutcome{PollState::Expired, {}};
}

// Whether the poll woken by `wake` still has its pairing pending: its wake-up is spent once
// the pairing was cancelled, replaced, ended or left behind by a server change (which cancels
// it in the hold that changes the server), always under the lock.
bool pairing_pending(const std::stop_token& wake) {
  return wake.stop_possible() && !wake.stop_requested();
}

// The held lock while the poll's pairing is still pending: a reply's effects are committed in
// the same hold as the check.
std::optional<EngineLock> lock_if_pending(Engine& engine, const PairingPollJob& job) {
  EngineLock state = engine.lock_state();
  if (!pairing_pending(job.wake)) return std::nullopt;
  return state;
}

// Ends the pairing with `error` shown, while it is still the pending one.
void end_pairing(Engine& engine, const PairingPollJob& job, const Error& error) {
  {
    std::optional<EngineLock> state = lock_if_pending(engine, job);
    if (!state) return;
    (*state)->of_account.pairing.reset();
    set_error_in_hold(engine, **state, error);
  }
  emit_status(engine);
}

// The poll task: the jobs handed over, one after another, until none waits.
void run_pairing_polls(Engine& engine) {
  for (;;) {
    std::optional<PairingPollJob> job;
    {
      EngineLock state = engine.lock_state();
      job.swap(state->pairing_poll_next);
      if (!job) {
        state->pairing_poll_running = false;
        return;
      }
    }
    run_engine_guarded(engine, "pairing_poll", [&] { pairing_poll(*job, engine); });
  }
}

// A poll task the runtime could not start gives its place back, so that the next pairing
// starts one again instead of waiting for a task that never comes.
struct PollTaskTicket {
  explicit PollTaskTicket(std::shared_ptr<Engine> e) : engine(std::move(e)) {}
  PollTaskTicket(const PollTaskTicket&) = delete;
  PollTaskTicket& operator=(const PollTaskTicket&) = delete;
  ~PollTaskTicket() {
    if (!started) engine->lock_state()->pairing_poll_running = false;
  }
  std::shared_ptr<Engine> engine;
  bool started = false;
};

}  // namespace

Result<PollReply> read_poll_reply(std::string_view text) {
  return read_record_text(text, kPollReply);
}

std::chrono::seconds poll_wait(std::uint64_t interval_seconds) {
  return std::chrono::seconds(std::clamp(interval_seconds, kMinPollSeconds, kMaxPollSeconds));
}

void pairing_poll(const PairingPollJob& job, Engine& engine) {
  const std::chrono::milliseconds wait = poll_wait(job.interval);
  for (;;) {
    if (!engine.clock().sleep_for(wait, job.wake)) return;
    if (!lock_if_pending(engine, job)) return;
    auto outcome = poll_once(job.client, job.device_code);
    if (outcome && outcome->state == PollState::Pending) continue;
    if (!outcome) {
      end_pairing(engine, job, outcome.error());
    } else if (outcome->state == PollState::Approved) {
      std::optional<EngineLock> held = lock_if_pending(engine, job);
      if (!held) return;
      store_signed_in_token(**held, outcome->token);
      held.reset();
      after_sign_in(engine, "device_code");
    } else {
      end_pairing(engine, job, Error::message(format_message(MessageId{37})));
    }
    // Acted on or dropped, the pairing is over for this poll.
    return;
  }
}

bool hand_pairing_poll(EngineState& state, PairingPollJob job) {
  if (!pairing_pending(job.wake)) return false;
  state.pairing_poll_next = std::move(job);
  if (state.pairing_poll_running) return false;
  state.pairing_poll_running = true;
  return true;
}

void spawn_pairing_poll(Engine& engine) {
  auto ticket = std::make_shared<PollTaskTicket>(engine.shared_from_this());
  engine.runtime().spawn("pairing_poll", [ticket] {
    ticket->started = true;
    run_pairing_polls(*ticket->engine);
  });
}

void start_pairing_poll(Engine& engine, PairingPollJob job) {
  if (hand_pairing_poll(*engine.lock_state(), std::move(job))) spawn_pairing_poll(engine);
}

void store_signed_in_token(EngineState& state, const std::string& token) {
  // Usage events recorded before any account's state was known (the pairing's own start among
  // them) are no account's yet: they wait for the first one known, whose consent decides them.
  std::deque<TelemetryEvent> unclaimed = std::move(state.of_account.telemetry_pending);
  // Another account, or the same one paired anew: nothing else the tool knew before is kept,
  // and every pairing of any kind (a device code, a web link's pass phrase) is over.
  replace_account_state(state);
  state.of_account.telemetry_pending = std::move(unclaimed);
  state.of_account.just_connected = true;
  state.settings.token = token;
  state.settings.onboarded = true;
  state.settings.first_capture_offered = false;
}

void after_sign_in(Engine& engine, const std::string& method) {
  persist_settings(engine);
  set_notice(engine, format_message(MessageId{34}));
  record_telemetry(engine, telemetry_event::kToolPairingSuccess, {{"method", method}});
  try {
    refresh_me(engine);
    // `vrc_user_synced` was cleared above, so a VRChat user already known from the log is
    // sent to the new account.
    sync_vrchat_name(engine);
  } catch (const std::exception& e) {
    // The PC is paired whatever the refreshes do; they report their own failures.
    engine.diagnostics().write(std::string("接続後の更新に失敗しました: ") + e.what());
  }
  spawn_engine_task(engine, "refresh_after_pairing", refresh_after_pairing_task);
}

bool pairing_completed(Engine& engine, const std::string& token, const std::string& method,
                       const AccountStamp& asked) {
  {
    std::optional<EngineLock> held = lock_if_current(engine, asked);
    if (!held) return false;
    store_signed_in_token(**held, token);
  }
  after_sign_in(engine, method);
  return true;
}

void cancel_pending_pairing(Engine& engine) { engine.lock_state()->of_account.pairing.end_all(); }

}  // namespace velquist
