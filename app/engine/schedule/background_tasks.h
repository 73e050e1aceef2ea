#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/engine/state/engine.h"
#include "core/url/url.h"

namespace velquist {

// The pause after each pass of the tick loop.
inline constexpr std::chrono::seconds kTickPause{60};
// The wait between announcing a slot and recording it by itself.
inline constexpr std::chrono::seconds kAutoRecordDelay{5};
// How stale the account may get: while guest clips are queued, and for a guest account.
inline constexpr std::chrono::seconds kMeLimitQueued{120};
inline constexpr std::chrono::seconds kMeLimitGuest{900};

// Every task body holds its own handle to the engine while it runs.
using EngineTask = void (*)(std::shared_ptr<Engine>);

// Runs `task`, an escaping exception said as one of the engine's bounded diagnostic lines: a
// task that fails on every pass or on every call stays within the bound.
void run_engine_guarded(Engine& engine, const std::string& name, const std::function<void()>& task);

// Runs `body` on the engine's runtime as a detached task with a new handle to the engine,
// guarded by `run_engine_guarded`.
void spawn_engine_task(Engine& engine, std::string name, EngineTask body);

// The engine's start: the clips clean-up on the blocking pool, then the VRChat watcher, the
// tick loop, the account refresh and the first-run check, each detached. `arguments` are the
// process's command line, program path included.
void start_background_tasks(Engine& engine, std::vector<std::string> arguments);

// One pass of the tick loop: the guest queue's day change, the account when due, the moment.
void tick_pass(Engine& engine);
// Passes forever, the first at once, each followed by `kTickPause`.
void tick_loop(std::shared_ptr<Engine> engine);

// Whether the tick should fetch "/api/me" now: only while paired, after `kMeLimitQueued`
// while guest clips wait, else after `kMeLimitGuest` for a guest account; at once when it was
// never fetched.
bool me_refresh_due(const EngineState& state, std::chrono::steady_clock::time_point now);

// At start-up: a PC that was never onboarded either counts as onboarded (paired already) or,
// unless it was started hidden ("--minimized"), begins linking in the browser.
void first_run_check(std::shared_ptr<Engine> engine, std::span<const std::string> arguments);

// Records the armed slot `kAutoRecordDelay` after its announcement, unless the shutter came
// first or the capture was cancelled; a slot armed meanwhile is recorded instead.
void auto_record_task(std::shared_ptr<Engine> engine);

// One-shot tasks, each running one operation once.
void refresh_me_at_start_task(std::shared_ptr<Engine> engine);
void refresh_me_on_show_task(std::shared_ptr<Engine> engine);
void refresh_me_after_post_task(std::shared_ptr<Engine> engine);
void refresh_moment_after_post_task(std::shared_ptr<Engine> engine);
// The refresh after a pairing; the first-clip offer it may arm says "connected".
void refresh_after_pairing_task(std::shared_ptr<Engine> engine);
void refresh_on_vrchat_start_task(std::shared_ptr<Engine> engine);
void tray_web_task(std::shared_ptr<Engine> engine);
// A deep link received while running, or one the process was started with.
void deep_link_task(std::shared_ptr<Engine> engine, Url link);
void handle_startup_link_task(std::shared_ptr<Engine> engine, Url link);

}  // namespace velquist
