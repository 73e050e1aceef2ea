// The page's commands that read the status or edit settings, the server address, the pairing,
// the late NOW! capture and the last clip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/engine/account/pairing.h"
#include "app/engine/messages/notify.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/posting/clip_fate.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/status.h"
#include "app/shell/commands/command_args.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/shell_app.h"
#include "base/messages.h"
#include "base/product.h"
#include "core/service/api_client.h"
#include "core/service/trial_queue.h"
#include "core/url/server_url.h"

namespace velquist {

namespace {

constexpr std::uint16_t kDefaultOscPort = 9000;

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A query or fragment in the stored address would end up inside every API address built as
// base + path, so the address is kept without them. Neither "?" nor "#" can appear unescaped
// before the query in a serialised http(s) URL.
std::string server_address_text(const Url& url) {
  std::string text = url.href();
  text.resize(std::min(text.size(), text.find_first_of("?#")));
  return text;
}

}  // namespace

Result<CommandOutput> app_version_command() { return json_output(kProductVersion); }

Result<CommandOutput> get_status_command(const EnginePtr& engine) {
  auto text = status_to_json(status_snapshot(*engine));
  if (!text) return fail(text.error());
  return CommandOutput{JsonText{std::move(*text)}};
}

Result<CommandOutput> save_settings_command(const EnginePtr& engine,
                                            const nlohmann::json& settings) {
  auto read = read_settings_fields(settings, "save_settings", "settings");
  if (!read) return fail(read.error());
  {
    EngineLock state = engine->lock_state();
    Settings& stored = state->settings;
    stored.auto_post = read->auto_post;
    stored.include_world = read->include_world;
    stored.xsoverlay = read->xsoverlay;
    stored.hourly = read->hourly;
    stored.now = read->now;
    stored.auto_record = read->auto_record;
    stored.selfie = read->selfie;
    stored.selfie_look_at_me = read->selfie_look_at_me;
    stored.osc_port = read->osc_port == 0 ? kDefaultOscPort : read->osc_port;
  }
  persist_settings(*engine);
  emit_status(*engine);
  return CommandOutput{json_null()};
}

Result<CommandOutput> set_server_url_command(ShellApp& app, const EnginePtr& engine,
                                             const std::string& url) {
  auto valid = validate_server_url(url);
  if (!valid) return fail(valid.error());
  const std::string serialised = server_address_text(*valid);
  const std::string address(without_trailing_slashes(serialised));
  // Stored and granted in one step, so no check that read the old address grants it after.
  std::size_t kept = 0;
  std::string left;
  std::optional<StagedClip> let_go;
  auto stored = grant_configured_origin(app.granted_origins(), app.rights(), [&] {
    EngineLock state = engine->lock_state();
    left = without_trailing_slashes(state->settings.server_url);
    if (address != left) {
      // The guest queue's clips were recorded for the old server's slots: they stay on the PC
      // for it (as at a sign-out, which keeps the queue), posted only there, and the person is
      // told; the day change discards them as it does every queued clip of an earlier day.
      kept = claim_queued_clips(state->trial_clips, api_base_url(state->settings.server_url));
      // Another server is another account: what the tool knew of the account and of the
      // server is replaced whole (the token and the last clip's files go as at a sign-out), so
      // the new server's page reads nothing the old one left, and whatever the old server
      // answers from here on is dropped.
      forget_credentials(*engine, *state);
      state->of_server = ServerState{};
      // A Ready clip was recorded for the old server's slot; its files stay, as at a sign-out.
      let_go = let_go_of_capture(*state);
    }
    state->settings.server_url = address;
    return address;
  });
  if (kept > 0) save_trial_queue(*engine);
  if (!stored) return fail(stored.error());
  persist_settings(*engine);
  if (kept > 0) {
    const std::string body = format_message(MessageId{81}, {std::to_string(kept), left});
    (void)notify(*engine, format_message(MessageId{80}), body);
    set_notice(*engine, body);
  }
  tell_clip_let_go(*engine, let_go);
  emit_status(*engine);
  return CommandOutput{json_null()};
}

Result<CommandOutput> dismiss_osc_hint_command(const EnginePtr& engine) {
  engine->lock_state()->settings.osc_hint_dismissed = true;
  persist_settings(*engine);
  record_telemetry(*engine, telemetry_event::kOscHintDismiss, nlohmann::json::object());
  emit_status(*engine);
  return CommandOutput{json_null()};
}

Result<CommandOutput> cancel_pairing_command(const EnginePtr& engine) {
  cancel_pending_pairing(*engine);
  emit_status(*engine);
  return CommandOutput{json_null()};
}

Result<CommandOutput> arm_late_now_command(const EnginePtr& engine) {
  {
    EngineLock state = engine->lock_state();
    if (!state->of_account.moment) return fail(format_message(MessageId{54}));
    const Moment& moment = *state->of_account.moment;
    if (moment.now.state == SlotState::Waiting) return fail(format_message(MessageId{55}));
    if (moment.now.posted) return fail(format_message(MessageId{56}));
    state->capture.value = CaptureState::Armed{CaptureTarget{
        .day = moment.day,
        .slot = "now",
        .kind = SlotKind::Now,
        .deadline = moment.now.deadline,
        .window_end = moment.now.window_ends_at,
        .first = false,
    }};
  }
  emit_status(*engine);
  return CommandOutput{json_null()};
}

Result<CommandOutput> dismiss_last_clip_command(const EnginePtr& engine) {
  {
    EngineLock state = engine->lock_state();
    if (auto refused = refused_while_posting(*state)) return fail(std::move(*refused));
  }
  clear_last_clip(*engine);
  emit_status(*engine);
  return CommandOutput{json_null()};
}

}  // namespace velquist
