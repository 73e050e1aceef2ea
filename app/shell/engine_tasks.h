#pragma once

#include <memory>
#include <string>

namespace velquist {

class Engine;

// The engine's tasks the shell starts. Each runs on the engine's runtime with its own
// reference to the engine; none reports back.

// The start-up clean-up of the clips folder on the blocking pool, then the background loops.
void start_engine_tasks(const std::shared_ptr<Engine>& engine);
void spawn_refresh_me_on_show_task(const std::shared_ptr<Engine>& engine);
// A link from a second start or a new-URL event.
void spawn_deep_link_task(const std::shared_ptr<Engine>& engine, std::string url);
// A link this process was started with.
void spawn_handle_startup_link_task(const std::shared_ptr<Engine>& engine, std::string url);

}  // namespace velquist
