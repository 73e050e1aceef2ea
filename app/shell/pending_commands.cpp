// PENDING COMMANDS: the handlers whose own work lands with the status, settings, capture,
// telemetry, start-with-system, guest, pairing, sign-out and hand-off commands. Each answers
// a fixed refusal until then; replace an entry here by the real handler in a file of its own.
#include "app/shell/command_handlers.h"

namespace velquist {

namespace {

// Every stub below funnels here, so each refusal names its own command, for example "command
// get_status is not available yet".
Result<CommandOutput> not_built(const char* command) {
  return fail(std::string("command ") + command + " is not available yet");
}

}  // namespace

// Takes no arguments, and answers with the same refusal as the rest.
Result<CommandOutput> app_version_command() { return not_built("app_version"); }
// The engine argument is never read, so a null EnginePtr gets this same refusal rather than some
// other error.
Result<CommandOutput> get_status_command(const EnginePtr&) { return not_built("get_status"); }
Result<CommandOutput> save_settings_command(const EnginePtr&, const nlohmann::json&) {
  return not_built("save_settings");
}
// Neither the shell, the engine nor the address is touched, so no server address changes until
// this entry is replaced.
Result<CommandOutput> set_server_url_command(ShellApp&, const EnginePtr&, const std::string&) {
  return not_built("set_server_url");
}
Result<CommandOutput> arm_late_now_command(const EnginePtr&) { return not_built("arm_late_now"); }
Result<CommandOutput> cancel_pairing_command(const EnginePtr&) {
  return not_built("cancel_pairing");
}
Result<CommandOutput> dismiss_osc_hint_command(const EnginePtr&) {
  return not_built("dismiss_osc_hint");
}
Result<CommandOutput> dismiss_last_clip_command(const EnginePtr&) {
  return not_built("dismiss_last_clip");
}
Result<CommandOutput> cancel_capture_command(const EnginePtr&) {
  return not_built("cancel_capture");
}
Result<CommandOutput> retake_capture_command(const EnginePtr&) {
  return not_built("retake_capture");
}
Result<CommandOutput> get_last_clip_command(const EnginePtr&, const std::string&) {
  return not_built("get_last_clip");
}
// Takes only the shell app and reads nothing from it, so no start-with-system setting is looked
// up.
Result<CommandOutput> get_autostart_command(ShellApp&) { return not_built("get_autostart"); }
// The requested on or off value is dropped, so start-with-system stays as it was.
Result<CommandOutput> set_autostart_command(ShellApp&, bool) { return not_built("set_autostart"); }
// The event name is ignored, so no telemetry event is recorded for it.
Result<CommandOutput> track_event_command(const EnginePtr&, const std::string&) {
  return not_built("track_event");
}
Result<CommandOutput> take_telemetry_command(const EnginePtr&) {
  return not_built("take_telemetry");
}
// No web link is begun, so nothing is left half-started in the engine.
Result<CommandOutput> begin_web_link_command(const EnginePtr&) {
  return not_built("begin_web_link");
}
// No guest session starts, so the engine's guest state stays as it was.
Result<CommandOutput> start_guest_command(const EnginePtr&) { return not_built("start_guest"); }
Result<CommandOutput> post_staged_command(const EnginePtr&) { return not_built("post_staged"); }
// No sign-out happens, so the engine's account state stays as it was.
Result<CommandOutput> sign_out_command(const EnginePtr&) { return not_built("sign_out"); }
Result<CommandOutput> start_pairing_command(const EnginePtr&) { return not_built("start_pairing"); }
Result<CommandOutput> open_web_command(const EnginePtr&) { return not_built("open_web"); }
// The string argument is ignored along with the engine.
Result<CommandOutput> open_register_command(const EnginePtr&, const std::string&) {
  return not_built("open_register");
}
// The consent flag is dropped, so the analytics consent stays as it was.
Result<CommandOutput> set_analytics_consent_command(const EnginePtr&, bool) {
  return not_built("set_analytics_consent");
}

}  // namespace velquist
