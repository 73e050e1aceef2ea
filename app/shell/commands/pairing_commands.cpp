// Device-code pairing and signing out, as the page asks for them.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "app/engine/account/pairing.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/posting/clip_fate.h"
#include "app/engine/shell_port.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/shell/commands/command_handlers.h"
#include "base/messages.h"
#include "core/service/account.h"
#include "core/service/api_client.h"
#include "core/service/api_endpoints.h"
#include "core/url/url.h"

namespace velquist {

namespace {

// The start request never carries the stored token: a signed-in PC may pair with another
// account.
Result<DeviceStart> request_device_code(const ApiClient& client) {
  auto request = client.prepare(api::kDeviceStart);
  if (!request) return fail(request.error());
  auto sent = client.send(*request);
  if (!sent) return fail(sent.error());
  auto text = checked_response_text(std::move(*sent));
  if (!text) return fail(text.error());
  return read_device_start(*text);
}

// The verification page comes from the service and is opened by the desktop's default
// handler, so a reply that names a file, a share or another program's scheme is not opened;
// the user code stays on the page for the user to enter by hand.
void open_verification_page(Engine& engine, const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    engine.diagnostics().write("認証ページのアドレスが http または https ではないため開きません");
    return;
  }
  (void)engine.shell().open_url(url);
}

// Best effort: the service's answer to the sign-out changes nothing here.
void tell_service_signed_out(const ApiClient& client) {
  auto request = client.prepare(api::kDeviceLogout);
  if (!request) return;
  auto sent = client.send(*request);
  if (sent) (void)check_response(std::move(*sent));
}

}  // namespace

// A failure answers the page only and never signs the PC out, not even a 401. A pairing
// belongs to the server and account it was begun for: its reply shows a code, opens the page
// and starts the poll only while that account is still the PC's (no server change, sign-in or
// sign-out came after it was begun) and no cancel and no later start's code came after it (a
// start that failed replaced nothing). A start changes no account: the account's own replies
// still act whatever it does.
Result<CommandOutput> start_pairing_command(const EnginePtr& engine) {
  std::uint64_t attempt = 0;
  AskedClient asked = [&] {
    EngineLock state = engine->lock_state();
    attempt = state->of_account.pairing.begin();
    return asked_client(*engine, *state, WithToken::No);
  }();
  auto start = request_device_code(asked.client);
  bool spawn_poll = false;
  {
    EngineLock state = engine->lock_state();
    // The attempt counts within the account's value: once that was replaced, it counts nothing.
    if (account_stamp(*state) != asked.asked || !state->of_account.pairing.may_start(attempt)) {
      return CommandOutput{json_null()};
    }
    if (!start) return fail(start.error());
    std::stop_token wake = state->of_account.pairing.start(
        PairingInfo{start->user_code, start->verification_url}, attempt);
    state->of_account.error.reset();
    state->settings.onboarded = true;
    spawn_poll =
        hand_pairing_poll(*state, PairingPollJob{start->device_code, std::move(asked.client),
                                                 start->interval, std::move(wake)});
  }
  if (spawn_poll) spawn_pairing_poll(*engine);
  record_telemetry(*engine, telemetry_event::kToolPairingStart, {{"method", "device_code"}});
  persist_settings(*engine);
  emit_status(*engine);
  // The shell is never called with the engine lock held (its opener hands the address to the
  // desktop and keeps a pace of its own), so the page opens after the hold that committed the
  // pairing; a cancel in that gap leaves a verification page open in the browser, nothing more.
  open_verification_page(*engine, start->verification_url);
  return CommandOutput{json_null()};
}

// The service hears of it first; the PC counts as signed in until it has answered. Once the
// page is told, the account it was asked for is signed out here whatever the service answered
// and whatever pairing was started or cancelled meanwhile: only a change of the account itself
// (another server, a newer sign-in, a 401 that signed it out already) leaves the state as it
// is now. Everything the tool knew of the account goes with it, a running pairing of any kind
// included: the signed-out PC looks as it does when it starts signed out.
Result<CommandOutput> sign_out_command(const EnginePtr& engine) {
  const AskedClient asked = asked_client(*engine);
  tell_service_signed_out(asked.client);
  std::optional<StagedClip> let_go;
  {
    std::optional<EngineLock> state = lock_if_current(*engine, asked.asked);
    if (!state) return CommandOutput{json_null()};
    forget_credentials(*engine, **state);
    // A ready clip's files stay: only the capture and its preview go back to idle.
    let_go = let_go_of_capture(**state);
    (*state)->of_account.message = format_message(MessageId{36});
    (*state)->of_account.message_warn = false;
    (*state)->of_account.error.reset();
  }
  tell_clip_let_go(*engine, let_go);
  emit_status(*engine);
  return CommandOutput{json_null()};
}

}  // namespace velquist
