/*
 * Routes requests to surface the main window, second launches, deep links and language changes
 * into the shell. Each function looks up the window and the engine through ShellApp and skips the
 * part whose target is not registered yet; each deep link becomes its own engine task.
 */
#include "app/shell/window_summoning.h"

#include <nlohmann/json.hpp>

#include "app/context/product_config.h"
#include "app/engine/state/status.h"
#include "app/shell/deep_link_rules.h"
#include "app/shell/engine_tasks.h"
#include "app/shell/shell_app.h"
#include "app/shell/tray.h"
#include "platform/webview/web_window.h"

namespace velquist {

void show_main_window(ShellApp& app) {
  if (auto window = app.find_window(kMainWindow)) {
    window->show();
    window->present();
  }
  // The refresh runs even when no window exists yet, as long as an engine does.
  if (auto engine = app.engine()) spawn_refresh_me_on_show_task(engine);
}

void on_second_instance(ShellApp& app, const std::vector<std::string>& argv,
                        const std::string& /*cwd*/, const std::function<void()>& quit) {
  if (asks_to_quit(argv)) {
    quit();
    return;
  }
  const std::vector<std::string> links = links_in_arguments(argv);
  // The links are encoded again as a JSON array so they take the same parsing path as a deep-link
  // event.
  if (!links.empty()) on_deep_link_event(app, nlohmann::json(links).dump());
  show_main_window(app);
}

void on_deep_link_event(ShellApp& app, std::string_view payload) {
  auto engine = app.engine();
  if (!engine) return;
  auto links = links_in_event(payload);
  if (!links) return;
  for (std::string& link : *links) spawn_deep_link_task(engine, std::move(link));
}

void sync_ui_language(ShellApp& app) {
  const std::string title = app_name(current_ui_language());
  if (auto window = app.find_window(kMainWindow)) window->set_title(title);
  relabel_tray();
}

}  // namespace velquist
