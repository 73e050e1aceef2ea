/*
 * Keeps usage events in two engine-state queues: pending, for events recorded before the account's
 * state is known, and the outbox the page drains. record_telemetry chooses between them,
 * flush_pending_telemetry moves pending events once the state is known, and take_telemetry empties
 * the outbox. Each event is stamped with the server URL and later checked against it, so it only
 * leaves for the server it was recorded under. Each queue change happens in one lock hold, and the
 * page is notified only after the hold ends.
 */
#include "app/engine/messages/telemetry.h"

#include <utility>
#include <vector>

#include "app/engine/shell_port.h"
#include "base/product.h"
#include "core/service/api_client.h"

namespace velquist {
namespace {

bool account_state_known(const EngineState& state) {
  return state.settings.token.has_value() && state.of_account.me_loaded;
}

bool collecting(const EngineState& state) {
  return state.of_account.analytics_id.has_value() && state.of_account.consent == true;
}

// An event goes only to the server it was recorded under.
bool recorded_here(const EngineState& state, const TelemetryEvent& event) {
  return event.server == api_base_url(state.settings.server_url);
}

}  // namespace

void record_telemetry(Engine& engine, std::string_view name, nlohmann::json params) {
  engine.assert_unlocked();
  if (params.is_object()) params["app_version"] = kProductVersion;
  TelemetryEvent event{std::string(name), std::move(params), {}};
  {
    EngineLock state = engine.lock_state();
    event.server = api_base_url(state->settings.server_url);
    // When pending is full, new events are dropped and the oldest kept; the outbox does the
    // opposite and drops its oldest (push_telemetry_outbox).
    if (!account_state_known(*state)) {
      if (state->of_account.telemetry_pending.size() < kTelemetryPendingLimit) {
        state->of_account.telemetry_pending.push_back(std::move(event));
      }
      return;
    }
    if (!collecting(*state)) return;
    push_telemetry_outbox(state->of_account.telemetry_outbox, std::move(event));
  }
  notify_telemetry_ready(engine);
}

void flush_pending_telemetry(Engine& engine) {
  engine.assert_unlocked();
  {
    EngineLock state = engine.lock_state();
    if (!account_state_known(*state)) return;
    // Pending is emptied before the consent check, so with collection off its events are discarded
    // rather than kept for later.
    std::deque<TelemetryEvent> taken = std::exchange(state->of_account.telemetry_pending, {});
    if (!collecting(*state) || taken.empty()) return;
    for (TelemetryEvent& event : taken) {
      if (recorded_here(*state, event)) {
        push_telemetry_outbox(state->of_account.telemetry_outbox, std::move(event));
      }
    }
  }
  notify_telemetry_ready(engine);
}

void push_telemetry_outbox(std::deque<TelemetryEvent>& outbox, TelemetryEvent event) {
  outbox.push_back(std::move(event));
  while (outbox.size() > kTelemetryOutboxLimit) outbox.pop_front();
}

void notify_telemetry_ready(Engine& engine) { engine.shell().emit("telemetry", "null"); }

nlohmann::json take_telemetry(Engine& engine) {
  engine.assert_unlocked();
  std::deque<TelemetryEvent> taken;
  bool allowed = false;
  {
    EngineLock state = engine.lock_state();
    taken = std::exchange(state->of_account.telemetry_outbox, {});
    allowed = collecting(*state);
    // The outbox is cleared even when not allowed, so refused events never reach the page on a
    // later call.
    std::erase_if(taken,
                  [&](const TelemetryEvent& event) { return !recorded_here(*state, event); });
  }
  nlohmann::json events = nlohmann::json::array();
  if (!allowed) return events;
  for (TelemetryEvent& event : taken) {
    events.push_back({{"name", std::move(event.name)}, {"params", std::move(event.params)}});
  }
  return events;
}

}  // namespace velquist
