// The page's commands that read the status or edit settings, the server address, the pairing,
// the late NOW! capture and the last clip.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/account/pairing.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/status.h"
#include "app/shell/commands/command_args.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/shell_app.h"
#include "base/messages.h"
#include "base/product.h"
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
  std::vector<QueuedClip> dropped;
  auto stored = grant_configured_origin(app.granted_origins(), app.rights(), [&] {
    EngineLock state = engine->lock_state();
    if (address != without_trailing_slashes(state->settings.server_url)) {
      // Another server is another account: everything a sign-out forgets goes (the token, the
      // account's data, the last clip's files, analytics and trial state), so the new server's
      // page can read nothing the old account left, and whatever the old server answers from
      // here on is dropped. A running device-code pairing belongs to the old server: cancelling
      // it wakes its poll, and a start still waiting for its code shows nothing.
      forget_credentials(*engine, *state);
      state->of_account.pairing.end_all();
      // A Ready clip was recorded for the old server's slot; its files stay, as at a sign-out.
      state->capture = CaptureState{};
      // The guest queue holds clips of the old server's slots, for the guest account whose
      // token was just forgotten: no one can sign that account up any more, and posting them
      // to the new server would put them in its slots. They are dropped.
      dropped = std::exchange(state->trial_clips, {});
    }
    state->settings.server_url = address;
    return address;
  });
  if (!dropped.empty()) {
    // The queue file first: a kill in between leaves unnamed files for the start-up sweep.
    save_trial_queue(*engine);
    delete_queued_clip_files(dropped);
  }
  if (!stored) return fail(stored.error());
  persist_settings(*engine);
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
  clear_last_clip(*engine);
  emit_status(*engine);
  return CommandOutput{json_null()};
}

}  // namespace velquist
