/*
 * Declares one handler per page command, each returning the output to answer with or an error. The
 * dispatcher reads any engine and arguments first, so a handler is only called once they exist.
 * The first group matches the dispatch table's Sync rows, run where the page message arrives. The
 * second group matches its Async rows, run by the command pool, where calls may overlap up to the
 * pool's limits.
 */
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/shell/commands/command_call.h"
#include "base/error.h"

namespace velquist {

class Engine;
class ShellApp;

// The page's commands, one function each, called by the dispatcher with their arguments
// already taken. An error's full text (causes joined by ": ") is what the page receives.
using EnginePtr = std::shared_ptr<Engine>;

// Run on the GTK thread.
Result<CommandOutput> app_version_command();
Result<CommandOutput> get_status_command(const EnginePtr& engine);
Result<CommandOutput> save_settings_command(const EnginePtr& engine,
                                            const nlohmann::json& settings);
// `url` comes from the call's "url" text argument; the app is passed too.
Result<CommandOutput> set_server_url_command(ShellApp& app, const EnginePtr& engine,
                                             const std::string& url);
Result<CommandOutput> arm_late_now_command(const EnginePtr& engine);
Result<CommandOutput> cancel_pairing_command(const EnginePtr& engine);
Result<CommandOutput> dismiss_osc_hint_command(const EnginePtr& engine);
Result<CommandOutput> dismiss_last_clip_command(const EnginePtr& engine);
Result<CommandOutput> cancel_capture_command(const EnginePtr& engine);
Result<CommandOutput> retake_capture_command(const EnginePtr& engine);
// `part` is the call's "part" text argument.
Result<CommandOutput> get_last_clip_command(const EnginePtr& engine, const std::string& part);
Result<CommandOutput> get_autostart_command(ShellApp& app);
Result<CommandOutput> set_autostart_command(ShellApp& app, bool enabled);
Result<CommandOutput> track_event_command(const EnginePtr& engine, const std::string& name);
Result<CommandOutput> take_telemetry_command(const EnginePtr& engine);
Result<CommandOutput> begin_web_link_command(const EnginePtr& engine);

// Run on the runtime.
Result<CommandOutput> start_guest_command(const EnginePtr& engine);
Result<CommandOutput> post_staged_command(const EnginePtr& engine);
Result<CommandOutput> sign_out_command(const EnginePtr& engine);
Result<CommandOutput> start_pairing_command(const EnginePtr& engine);
Result<CommandOutput> open_web_command(const EnginePtr& engine);
Result<CommandOutput> open_register_command(const EnginePtr& engine, const std::string& place);
// `enabled` is the call's "enabled" bool argument.
Result<CommandOutput> set_analytics_consent_command(const EnginePtr& engine, bool enabled);
// Receives the app as well as the engine, unlike the other Async handlers.
Result<CommandOutput> retry_remote_command(ShellApp& app, const EnginePtr& engine);

}  // namespace velquist
