/*
 * Starts engine background tasks on the runtime. Link tasks parse their address first, and an
 * address that fails to parse starts no task and reports nothing.
 */
#include "app/shell/engine_tasks.h"

#include "app/engine/schedule/background_tasks.h"
#include "app/engine/state/engine.h"
#include "app/runtime/runtime.h"
#include "core/url/url.h"

namespace velquist {

void spawn_refresh_me_on_show_task(const std::shared_ptr<Engine>& engine) {
  spawn_engine_task(*engine, "refresh_me_on_show_task", refresh_me_on_show_task);
}

void spawn_deep_link_task(const std::shared_ptr<Engine>& engine, std::string url) {
  auto link = Url::parse(url);
  if (!link) return;
  // Links come as often as other programs hand them over: a failure is a bounded line.
  engine->runtime().spawn("deep_link_task", [engine, link = std::move(*link)] {
    run_engine_guarded(*engine, "deep_link_task", [&] { deep_link_task(engine, link); });
  });
}

void spawn_handle_startup_link_task(const std::shared_ptr<Engine>& engine, std::string url) {
  auto link = Url::parse(url);
  if (!link) return;
  // Unlike the deep-link task, this one runs without `run_engine_guarded`.
  engine->runtime().spawn("handle_startup_link_task", [engine, link = std::move(*link)] {
    handle_startup_link_task(engine, link);
  });
}

}  // namespace velquist
