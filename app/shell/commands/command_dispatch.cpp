/*
 * Maps each page command name to a runner that fetches the engine and typed arguments before
 * calling its handler, then answers the call through its responder. dispatch_from scans a table
 * for the call's name. Sync entries run and answer on the calling thread. Async entries are moved
 * into a job for the app's command pool, and the job's responder first frees the pool's place and
 * then answers the page. run_and_answer is the one place where a result, or an escaping exception,
 * becomes succeed or reject, so each dispatched call is answered once.
 */
#include "app/shell/commands/command_dispatch.h"

#include <exception>
#include <memory>

#include "app/shell/commands/command_pool.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/shell_app.h"

namespace velquist {

namespace {

// Takes the engine the set-up registered; the error names the command.
Result<EnginePtr> take_engine(ShellApp& app, std::string_view command) {
  // An empty engine fails with a message naming the command, e.g. "command get_status needs the
  // engine, which is not registered".
  if (auto engine = app.engine()) return engine;
  return fail("command " + std::string(command) + " needs the engine, which is not registered");
}

using Run = std::function<Result<CommandOutput>(ShellApp&, const CallArgs&)>;

// Builders for the table's rows by what the handler needs.
Run with_engine(std::string_view name, Result<CommandOutput> (*handler)(const EnginePtr&)) {
  // The name is a string_view captured by value; the table passes string literals, which live for
  // the whole program.
  return [name, handler](ShellApp& app, const CallArgs&) -> Result<CommandOutput> {
    auto engine = take_engine(app, name);
    if (!engine) return fail(engine.error());
    return handler(*engine);
  };
}

// Like with_engine, but also reads one argument with `take` under `key`. The engine is checked
// first, so a call without an engine fails with that error even when its argument is also bad.
template <class Arg, class Handler>
Run with_engine_arg(std::string_view name, std::string_view key,
                    Result<Arg> (*take)(const CallArgs&, std::string_view, std::string_view),
                    Handler handler) {
  return [=](ShellApp& app, const CallArgs& args) -> Result<CommandOutput> {
    auto engine = take_engine(app, name);
    if (!engine) return fail(engine.error());
    auto arg = take(args, name, key);
    if (!arg) return fail(arg.error());
    return handler(*engine, *arg);
  };
}

const std::vector<CommandEntry>& table() {
  using M = CommandMode;
  // Built once on first use and kept for the program's life, so entry pointers held by Async jobs
  // stay valid.
  static const std::vector<CommandEntry> entries = {
      {"app_version", M::Sync, [](ShellApp&, const CallArgs&) { return app_version_command(); }},
      {"get_status", M::Sync, with_engine("get_status", get_status_command)},
      {"save_settings", M::Sync,
       with_engine_arg<nlohmann::json>("save_settings", "settings", settings_arg,
                                       save_settings_command)},
      {"set_server_url", M::Sync,
       [](ShellApp& app, const CallArgs& args) -> Result<CommandOutput> {
         // Written out because this handler also takes the app, which the builders do not pass.
         auto engine = take_engine(app, "set_server_url");
         if (!engine) return fail(engine.error());
         auto url = string_arg(args, "set_server_url", "url");
         if (!url) return fail(url.error());
         return set_server_url_command(app, *engine, *url);
       }},
      {"arm_late_now", M::Sync, with_engine("arm_late_now", arm_late_now_command)},
      {"cancel_pairing", M::Sync, with_engine("cancel_pairing", cancel_pairing_command)},
      {"dismiss_osc_hint", M::Sync, with_engine("dismiss_osc_hint", dismiss_osc_hint_command)},
      {"dismiss_last_clip", M::Sync, with_engine("dismiss_last_clip", dismiss_last_clip_command)},
      {"cancel_capture", M::Sync, with_engine("cancel_capture", cancel_capture_command)},
      {"retake_capture", M::Sync, with_engine("retake_capture", retake_capture_command)},
      {"get_last_clip", M::Sync,
       with_engine_arg<std::string>("get_last_clip", "part", string_arg, get_last_clip_command)},
      {"get_autostart", M::Sync,
       [](ShellApp& app, const CallArgs&) { return get_autostart_command(app); }},
      {"set_autostart", M::Sync,
       [](ShellApp& app, const CallArgs& args) -> Result<CommandOutput> {
         // Needs no engine: only the bool argument `enabled` is read.
         auto enabled = bool_arg(args, "set_autostart", "enabled");
         if (!enabled) return fail(enabled.error());
         return set_autostart_command(app, *enabled);
       }},
      {"track_event", M::Sync,
       with_engine_arg<std::string>("track_event", "name", string_arg, track_event_command)},
      {"take_telemetry", M::Sync, with_engine("take_telemetry", take_telemetry_command)},
      {"begin_web_link", M::Sync, with_engine("begin_web_link", begin_web_link_command)},
      {"start_guest", M::Async, with_engine("start_guest", start_guest_command)},
      {"post_staged", M::Async, with_engine("post_staged", post_staged_command)},
      {"sign_out", M::Async, with_engine("sign_out", sign_out_command)},
      {"start_pairing", M::Async, with_engine("start_pairing", start_pairing_command)},
      {"open_web", M::Async, with_engine("open_web", open_web_command)},
      {"open_register", M::Async,
       with_engine_arg<std::string>("open_register", "place", string_arg, open_register_command)},
      {"set_analytics_consent", M::Async,
       with_engine_arg<bool>("set_analytics_consent", "enabled", bool_arg,
                             set_analytics_consent_command)},
      {"retry_remote", M::Async,
       [](ShellApp& app, const CallArgs&) -> Result<CommandOutput> {
         auto engine = take_engine(app, "retry_remote");
         if (!engine) return fail(engine.error());
         return retry_remote_command(app, *engine);
       }},
  };
  return entries;
}

// Runs one entry and answers; an escaping exception is answered with its text.
void run_and_answer(const CommandEntry& entry, ShellApp& app, CommandCall& call) {
  // The failing start value exists only so the variable can be declared; every path below
  // overwrites it.
  Result<CommandOutput> result = fail("");
  try {
    result = entry.run(app, call.args);
  } catch (const std::exception& e) {
    result = fail(e.what());
  } catch (...) {
    result = fail("the command failed");
  }
  if (result) {
    call.responder.succeed(std::move(*result));
  } else {
    call.responder.reject(result.error().full_text());
  }
}

}  // namespace

std::span<const CommandEntry> command_table() { return table(); }

bool dispatch_command(ShellApp& app, CommandCall& call) {
  return dispatch_from(command_table(), app, call);
}

bool dispatch_from(std::span<const CommandEntry> entries, ShellApp& app, CommandCall& call) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : entries) {
    // There is no break, so when two entries share a name the last one wins.
    if (candidate.name == call.name) entry = &candidate;
  }
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::Sync) {
    run_and_answer(*entry, app, call);
    return true;
  }
  // The call is moved into shared ownership because the job must be copyable for std::function and
  // must outlive this frame; the caller's call is left moved-from.
  auto moved = std::make_shared<CommandCall>(std::move(call));
  // `entry` and `app` are kept by address, so the span's entries and the app must outlive the job;
  // the static table does.
  auto job = [entry, &app, moved](const CommandPool::Release& release) {
    // The place is free by the time the page hears the answer and may call again.
    auto page = std::make_shared<Responder>(std::move(moved->responder));
    moved->responder = Responder([page, release](CommandAnswer answer) {
      release();
      page->answer(std::move(answer));
    });
    run_and_answer(*entry, app, *moved);
  };
  // A refused job is not kept, so `moved` still holds the original responder, which answers the
  // page directly.
  if (!app.command_pool().submit(entry->name, std::move(job))) {
    moved->responder.reject(command_busy_text(entry->name));
  }
  return true;
}

}  // namespace velquist
