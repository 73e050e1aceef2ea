// Device-code pairing and signing out, as the page asks for them.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "app/engine/account/pairing.h"
#include "app/engine/messages/telemetry.h"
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

// A failure answers the page only and never signs the PC out, not even a 401. The start is a
// new generation of the account's state: a reply to an earlier start, or one that comes after
// a cancel or a newer start, shows no code, opens no page and starts no poll.
Result<CommandOutput> start_pairing_command(const EnginePtr& engine) {
  AskedClient asked = [&] {
    EngineLock state = engine->lock_state();
    new_account_generation(*state);
    return asked_client(*engine, *state, WithToken::No);
  }();
  auto start = request_device_code(asked.client);
  std::stop_token wake;
  {
    std::optional<EngineLock> state = lock_if_current(*engine, asked.asked);
    if (!state) return CommandOutput{json_null()};
    if (!start) return fail(start.error());
    wake = (*state)->pairing.start(PairingInfo{start->user_code, start->verification_url});
    (*state)->error.reset();
    (*state)->settings.onboarded = true;
  }
  record_telemetry(*engine, telemetry_event::kToolPairingStart, {{"method", "device_code"}});
  persist_settings(*engine);
  emit_status(*engine);
  if (!still_current(*engine, asked.asked)) return CommandOutput{json_null()};
  open_verification_page(*engine, start->verification_url);
  start_pairing_poll(*engine, PairingPollJob{std::move(start->device_code), std::move(asked.client),
                                             start->interval, std::move(wake)});
  return CommandOutput{json_null()};
}

// The service hears of it first; the PC counts as signed in until it has answered. A running
// device-code pairing is left alone: its approval signs the PC in again. A sign-out whose
// state the person left while the service answered (another server, another account) forgets
// nothing of the state they are in now.
Result<CommandOutput> sign_out_command(const EnginePtr& engine) {
  const AskedClient asked = asked_client(*engine);
  tell_service_signed_out(asked.client);
  {
    std::optional<EngineLock> state = lock_if_current(*engine, asked.asked);
    if (!state) return CommandOutput{json_null()};
    forget_credentials(*engine, **state);
    // A ready clip's files and preview stay: only the capture's state goes back to idle.
    (*state)->capture = CaptureState{};
  }
  set_notice(*engine, format_message(MessageId{36}));
  return CommandOutput{json_null()};
}

}  // namespace velquist
