#include "app/shell/engine_tasks.h"

#include "app/engine/account_prefs.h"
#include "app/engine/engine.h"
#include "app/engine/web_link.h"
#include "app/runtime/runtime.h"
#include "core/url/url.h"

namespace velquist {

namespace {

void run_deep_link(Engine& engine, const std::string& link) {
  if (auto url = Url::parse(link)) handle_deep_link(engine, *url);
}

}  // namespace

// SEAM(engine tasks): the engine's `start_background_tasks` (vrchat_watcher, tick_loop,
// refresh_me_at_start_task, first_run_check) and `refresh_me` join here as they land.

void start_engine_tasks(const std::shared_ptr<Engine>& engine) {
  engine->runtime().spawn_blocking("clean_old_clip_files",
                                   [clips_dir = engine->paths().clips_dir] {
                                     clean_old_clip_files(clips_dir);
                                   });
}

void spawn_refresh_me_on_show_task(const std::shared_ptr<Engine>& engine) {
  engine->runtime().spawn("refresh_me_on_show_task", [engine] {});
}

void spawn_deep_link_task(const std::shared_ptr<Engine>& engine, std::string url) {
  engine->runtime().spawn("deep_link_task",
                          [engine, url = std::move(url)] { run_deep_link(*engine, url); });
}

void spawn_handle_startup_link_task(const std::shared_ptr<Engine>& engine, std::string url) {
  engine->runtime().spawn("handle_startup_link_task",
                          [engine, url = std::move(url)] { run_deep_link(*engine, url); });
}

}  // namespace velquist
