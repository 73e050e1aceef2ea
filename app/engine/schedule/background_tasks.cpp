/*
 * Starts and runs the engine's detached work. start_background_tasks puts the file clean-up on the
 * blocking pool and spawns the long-lived tasks. spawn_engine_task gives each body its own shared
 * handle to the engine and turns escaping exceptions into diagnostic lines. tick_loop calls
 * tick_pass after each kTickPause; each pass drops guest-queue clips of earlier service days,
 * refreshes the account when me_refresh_due allows, and refreshes the moment. The one-shot task
 * functions fit single operations to the EngineTask signature so they can be spawned.
 */
#include "app/engine/schedule/background_tasks.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/engine/account/account_prefs.h"
#include "app/engine/capture/capture_job.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/schedule/moment_refresh.h"
#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/capture/vrchat_watcher.h"
#include "app/engine/account/web_handoff.h"
#include "app/engine/account/web_link.h"
#include "app/runtime/runtime.h"
#include "base/clock.h"
#include "base/diagnostic_lines.h"
#include "base/messages.h"
#include "core/service/trial_queue.h"
#include "core/url/server_url.h"

namespace velquist {
namespace {

constexpr const char* kPlaceholderServerLine =
    "接続先がまだ決まっていない (.invalid) ため、接続ページを開きませんでした";

bool started_hidden(std::span<const std::string> arguments) {
  // Only an argument exactly equal to "--minimized" counts.
  return std::ranges::find(arguments, "--minimized") != arguments.end();
}

}  // namespace

void run_engine_guarded(Engine& engine, const std::string& name,
                        const std::function<void()>& task) {
  // The engine is captured by reference; the spawned tasks keep it alive by holding their own
  // handle.
  run_guarded(name, task, [&engine](std::string_view line) { engine.diagnostics().write(line); });
}

void spawn_engine_task(Engine& engine, std::string name, EngineTask body) {
  // shared_from_this needs the engine to be owned by a shared_ptr. The copied handle keeps it
  // alive until the task ends, and name is copied because the parameter goes out of scope.
  engine.runtime().spawn(name, [handle = engine.shared_from_this(), body, name] {
    run_engine_guarded(*handle, name, [&] { body(handle); });
  });
}

void start_background_tasks(Engine& engine, std::vector<std::string> arguments) {
  // The lambda captures only copies of the paths, not the engine; the file work runs on the
  // blocking pool.
  engine.runtime().spawn_blocking(
      "clean_old_clip_files", [clips = engine.paths().clips_dir, trial = engine.paths().trial_dir,
                               queue_file = engine.paths().trial_queue_path] {
        clean_old_clip_files(clips);
        clean_unqueued_files(trial, queue_file);
      });
  spawn_engine_task(engine, "vrchat_watcher", vrchat_watcher);
  spawn_engine_task(engine, "tick_loop", tick_loop);
  spawn_engine_task(engine, "refresh_me_at_start", refresh_me_at_start_task);
  // first_run_check also takes the arguments, so it does not fit EngineTask and is spawned
  // directly with its own handle.
  engine.runtime().spawn("first_run_check",
                         [handle = engine.shared_from_this(), args = std::move(arguments)] {
                           first_run_check(handle, args);
                         });
}

bool me_refresh_due(const EngineState& state, std::chrono::steady_clock::time_point now) {
  if (!state.settings.token) return false;
  std::chrono::seconds limit{};
  // A waiting queue wins over the guest check. With a token and queued clips fetched 100 s ago,
  // 100 < 120 is not due; at 120 s it is. A signed-up account with an empty queue is never due
  // from the tick.
  if (has_queued_clips(state)) {
    limit = kMeLimitQueued;
  } else if (state.of_account.account && state.of_account.account->is_guest) {
    limit = kMeLimitGuest;
  } else {
    return false;
  }
  if (!state.of_account.last_me_at) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *state.of_account.last_me_at) >=
         limit;
}

void tick_pass(Engine& engine) {
  const std::string day = current_day(engine);
  std::vector<QueuedClip> removed;
  {
    EngineLock state = engine.lock_state();
    // Clips are removed under the lock; their files are deleted and the queue saved after the lock
    // is released.
    removed = drain_earlier_days(state->trial_clips, day);
  }
  if (!removed.empty()) {
    delete_queued_clip_files(removed);
    save_trial_queue(engine);
    set_warning(engine, format_message(MessageId{31}));
  }
  const auto now = engine.clock().steady_now();
  // The temporary lock ends with this statement, before refresh_me takes the lock itself.
  const bool due = me_refresh_due(*engine.lock_state(), now);
  if (due) refresh_me(engine);
  refresh_moment(engine);
}

void tick_loop(std::shared_ptr<Engine> engine) {
  for (;;) {
    // A failed pass must not end the loop: the next one follows after the pause.
    run_engine_guarded(*engine, "tick_pass", [&engine] { tick_pass(*engine); });
    // The pause comes after the pass, so the first pass runs at once.
    engine->clock().sleep_for(kTickPause);
  }
}

void first_run_check(std::shared_ptr<Engine> engine, std::span<const std::string> arguments) {
  bool link = false;
  {
    EngineLock state = engine->lock_state();
    Settings& settings = state->settings;
    // Already onboarded: nothing is changed or saved.
    if (settings.onboarded) return;
    if (settings.token) {
      // A PC that already has a token counts as onboarded, with the first notification counted as
      // given.
      settings.onboarded = true;
      settings.first_notified = true;
    } else {
      // Started hidden with the desktop session: ask again at the next start.
      if (started_hidden(arguments)) return;
      settings.onboarded = true;
      link = true;
    }
  }
  // Reached only after a setting changed; it is saved outside the lock.
  persist_settings(*engine);
  if (!link) return;
  // The build's placeholder server has no page that could open.
  const auto server = validate_server_url(configured_server_url(*engine));
  if (server && is_under_invalid_domain(*server)) {
    write_unbounded_line(kPlaceholderServerLine);
    return;
  }
  start_web_link(*engine);
}

void auto_record_task(std::shared_ptr<Engine> engine) {
  engine->clock().sleep_for(kAutoRecordDelay);
  // Whether an armed slot starts is decided in one hold; otherwise the session is run with
  // Nothing.
  const bool started = start_if_armed(engine->lock_state()->capture);
  capture_session(*engine, started ? CaptureSessionMode::RecordNow : CaptureSessionMode::Nothing);
}

void refresh_me_at_start_task(std::shared_ptr<Engine> engine) { refresh_me(*engine); }
void refresh_me_on_show_task(std::shared_ptr<Engine> engine) { refresh_me(*engine); }
void refresh_me_after_post_task(std::shared_ptr<Engine> engine) { refresh_me(*engine); }
void refresh_moment_after_post_task(std::shared_ptr<Engine> engine) { refresh_moment(*engine); }

void refresh_after_pairing_task(std::shared_ptr<Engine> engine) {
  refresh_moment(*engine);
  // The flag is cleared only after the refresh, so an offer armed during it still sees the PC as
  // just connected.
  engine->lock_state()->of_account.just_connected = false;
}

void refresh_on_vrchat_start_task(std::shared_ptr<Engine> engine) { refresh_moment(*engine); }
void tray_web_task(std::shared_ptr<Engine> engine) { web_handoff(*engine, "home"); }

void deep_link_task(std::shared_ptr<Engine> engine, Url link) { handle_deep_link(*engine, link); }

void handle_startup_link_task(std::shared_ptr<Engine> engine, Url link) {
  handle_deep_link(*engine, link);
}

}  // namespace velquist
