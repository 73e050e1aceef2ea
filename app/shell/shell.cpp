/*
 * Routes shell events to the window and the engine: links from a second start or a new-URL event
 * become one engine task each, and showing the window spawns an account refresh. A language change
 * retitles the window. The engine pointer sits behind a mutex so any thread can fetch it, and each
 * event takes its own copy; link events do nothing while no engine is registered.
 */
#include "app/shell/shell.h"

#include <nlohmann/json.hpp>

#include "app/shell/deep_link_rules.h"
#include "app/shell/engine_tasks.h"
#include "app/shell/product_name.h"

namespace velquist {

void Shell::register_engine(std::shared_ptr<Engine> engine) {
  std::lock_guard lock(engine_mutex_);
  engine_ = std::move(engine);
}

std::shared_ptr<Engine> Shell::engine() const {
  std::lock_guard lock(engine_mutex_);
  return engine_;
}

void Shell::show_main_window(const std::string& activation_token) {
  if (MainWindow* window = main_window()) {
    window->show();
    window->unminimize();
    window->focus(activation_token);
  }
  if (auto engine = this->engine()) spawn_refresh_me_on_show_task(engine);
}

void Shell::on_second_instance(const std::vector<std::string>& argv, const std::string& /*cwd*/,
                               const std::string& activation_token) {
  const std::vector<std::string> links = links_in_arguments(argv);
  // Re-encodes the links as a JSON array, so they pass the same check as a new-URL event's
  // payload.
  if (!links.empty()) on_deep_link_event(nlohmann::json(links).dump());
  show_main_window(activation_token);
}

void Shell::on_deep_link_event(std::string_view payload) {
  auto engine = this->engine();
  if (!engine) return;
  auto links = links_in_event(payload);
  if (!links) return;
  for (std::string& link : *links) spawn_deep_link_task(engine, std::move(link));
}

void Shell::sync_language() {
  const std::string title = product_name(current_ui_language());
  if (MainWindow* window = main_window()) window->set_title(title);
  // SEAM(tray): the tray's relabelling joins here when the tray lands.
}

}  // namespace velquist
