// Tying the PC to an account without the device code: as a guest, or through the browser.
#include <optional>

#include "app/engine/state/engine.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/account/link_redemption.h"
#include "app/engine/account/pairing.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/account/web_link.h"
#include "app/shell/commands/command_handlers.h"
#include "base/messages.h"
#include "core/service/api_client.h"
#include "core/service/api_endpoints.h"

namespace velquist {

namespace {

constexpr int kTooManyRequests = 429;

// Asks the service for a guest device token. The reply carries the same one-field body as a
// redeemed link.
Result<std::string> request_guest_token(const ApiClient& client) {
  auto request = client.prepare(api::kGuestDevice);
  if (!request) return fail(request.error());
  set_json_body(*request, {{"consent", true}});
  auto sent = client.send(*request);
  if (!sent) return fail(sent.error());
  // Checked before the general status check, which would call it a server error.
  if (sent->status == kTooManyRequests) return fail(format_message(MessageId{67}));
  auto text = checked_response_text(std::move(*sent));
  if (!text) return fail(text.error());
  return read_link_token(*text);
}

}  // namespace

// Failures answer the page only: the status's error setter would sign the PC out on a 401. A
// reply that comes once the account it was asked from changed (another server, a sign-in, a
// sign-out) is dropped, and the page hears null; the token is stored in the hold that checks.
Result<CommandOutput> start_guest_command(const EnginePtr& engine) {
  std::optional<AskedClient> asked;
  {
    EngineLock state = engine->lock_state();
    if (state->settings.token) return CommandOutput{json_null()};
    asked = asked_client(*engine, *state, WithToken::No);
  }
  auto token = request_guest_token(asked->client);
  {
    std::optional<EngineLock> held = lock_if_current(*engine, asked->asked);
    if (!held) return CommandOutput{json_null()};
    if (!token) return fail(token.error());
    store_signed_in_token(**held, *token);
  }
  record_telemetry(*engine, telemetry_event::kGuestStart, {{"entry", "tool"}});
  after_sign_in(*engine, "guest");
  return CommandOutput{json_null()};
}

Result<CommandOutput> begin_web_link_command(const EnginePtr& engine) {
  start_web_link(*engine);
  return CommandOutput{json_null()};
}

}  // namespace velquist
