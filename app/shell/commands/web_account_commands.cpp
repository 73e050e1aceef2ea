// The service's web site in the browser, and the account's analytics choice.
#include <optional>
#include <string>
#include <utility>

#include "app/engine/state/engine.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/account/web_handoff.h"
#include "app/shell/commands/command_handlers.h"
#include "core/service/api_client.h"
#include "core/service/api_endpoints.h"

namespace velquist {

namespace {

Result<void> send_analytics_consent(const ApiClient& client, bool enabled) {
  // Without a token this is `Unauthorized`, before anything is sent.
  auto request = client.prepare(api::kMeAnalytics);
  if (!request) return fail(request.error());
  set_json_body(*request, {{"consent", enabled}});
  auto sent = client.send(*request);
  if (!sent) return fail(sent.error());
  auto checked = check_response(std::move(*sent));
  if (!checked) return fail(checked.error());
  return {};
}

}  // namespace

Result<CommandOutput> open_web_command(const EnginePtr& engine) {
  web_handoff(*engine, "home");
  return CommandOutput{json_null()};
}

Result<CommandOutput> open_register_command(const EnginePtr& engine, const std::string& place) {
  const char* where = place == "trial_limit" ? "trial_limit" : "tool_card";
  record_telemetry(*engine, telemetry_event::kRegisterClick, {{"where", where}});
  web_handoff(*engine, "register");
  return CommandOutput{json_null()};
}

// The consent lives on the service; the state follows only once the service took it. A
// failure answers the page only and never signs the PC out, not even a 401. A reply that comes
// once the account it was sent for changed (another server, a sign-in or sign-out) changes
// nothing, and the page hears null; a pairing started or cancelled meanwhile changes no account.
Result<CommandOutput> set_analytics_consent_command(const EnginePtr& engine, bool enabled) {
  const AskedClient asked = asked_client(*engine);
  const Result<void> sent = send_analytics_consent(asked.client, enabled);
  {
    std::optional<EngineLock> state = lock_if_current(*engine, asked.asked);
    if (!state) return CommandOutput{json_null()};
    if (!sent) return fail(sent.error());
    // The account's state counts as known from here, even before "/api/me" answered, so that
    // later events are routed at once instead of waiting.
    (*state)->of_account.consent = enabled;
    (*state)->of_account.me_loaded = true;
    if (!enabled) {
      (*state)->of_account.telemetry_pending.clear();
      (*state)->of_account.telemetry_outbox.clear();
    }
  }
  emit_status(*engine);
  if (enabled) {
    // Recorded first, so that it reaches the page before the events that waited.
    record_telemetry(*engine, telemetry_event::kToolConsentSet, {{"state", "on"}});
    flush_pending_telemetry(*engine);
  }
  return CommandOutput{json_null()};
}

}  // namespace velquist
