#pragma once

#include <memory>
#include <string>

namespace velquist {

class Engine;

// The engine's one-shot tasks the shell starts; each runs on the engine's runtime with its
// own reference to the engine and reports nothing back.
void spawn_refresh_me_on_show_task(const std::shared_ptr<Engine>& engine);
// A link from a second start or a new-URL event, already checked to be a URL.
void spawn_deep_link_task(const std::shared_ptr<Engine>& engine, std::string url);
// A link this process was started with.
void spawn_handle_startup_link_task(const std::shared_ptr<Engine>& engine, std::string url);

}  // namespace velquist
