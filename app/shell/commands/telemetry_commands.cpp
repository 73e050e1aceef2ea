// The page's telemetry commands: its own two events, and collecting what the tool queued.
#include <optional>
#include <string>

#include "app/engine/messages/telemetry.h"
#include "app/shell/commands/command_handlers.h"

namespace velquist {

// Only the page's two known events are recorded; any other name is dropped, and the page gets null
// either way.
Result<CommandOutput> track_event_command(const EnginePtr& engine, const std::string& name) {
  if (name == telemetry_event::kOscSetupGuideView) {
    record_telemetry(*engine, name, nlohmann::json::object());
  } else if (name == telemetry_event::kToolPreviewPlay) {
    std::optional<bool> has_selfie;
    if (const auto& last = engine->lock_state()->of_account.last_clip)
      has_selfie = last->has_selfie;
    // Preview play is recorded only while a last clip exists, with whether it holds a selfie; with
    // no clip, nothing is recorded.
    if (has_selfie) record_telemetry(*engine, name, {{"has_selfie", *has_selfie}});
  }
  return CommandOutput{json_null()};
}

Result<CommandOutput> take_telemetry_command(const EnginePtr& engine) {
  return json_output(take_telemetry(*engine));
}

}  // namespace velquist
