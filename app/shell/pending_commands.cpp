// PENDING COMMANDS: the handlers whose own work lands with the guest, pairing, sign-out and
// hand-off commands. Each answers a fixed refusal until then; replace an entry here by the
// real handler in a file of its own.
#include "app/shell/command_handlers.h"

namespace velquist {

namespace {

Result<CommandOutput> not_built(const char* command) {
  return fail(std::string("command ") + command + " is not available yet");
}

}  // namespace

Result<CommandOutput> begin_web_link_command(const EnginePtr&) {
  return not_built("begin_web_link");
}
Result<CommandOutput> start_guest_command(const EnginePtr&) { return not_built("start_guest"); }
Result<CommandOutput> sign_out_command(const EnginePtr&) { return not_built("sign_out"); }
Result<CommandOutput> start_pairing_command(const EnginePtr&) { return not_built("start_pairing"); }
Result<CommandOutput> open_web_command(const EnginePtr&) { return not_built("open_web"); }
Result<CommandOutput> open_register_command(const EnginePtr&, const std::string&) {
  return not_built("open_register");
}
Result<CommandOutput> set_analytics_consent_command(const EnginePtr&, bool) {
  return not_built("set_analytics_consent");
}

}  // namespace velquist
