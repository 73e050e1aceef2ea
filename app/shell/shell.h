#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/main_window_handle.h"

namespace velquist {

class Engine;
class Runtime;

// The desktop shell's own state: the engine the set-up builds and the window "main" once it
// exists. Everything except `engine` is for the GTK thread only.
class Shell {
 public:
  explicit Shell(Runtime& runtime) : runtime_(runtime) {}

  Runtime& runtime() const { return runtime_; }

  void register_engine(std::shared_ptr<Engine> engine);
  std::shared_ptr<Engine> engine() const;

  // The window "main", or null until it has been created.
  MainWindow* main_window() const { return main_window_.get(); }
  void set_main_window(std::unique_ptr<MainWindow> window) { main_window_ = std::move(window); }

  // Shows, restores and focuses the window if there is one, and refreshes the account either way.
  void show_main_window(const std::string& activation_token = {});
  // A second start: its link, if it carries exactly one, then the window.
  void on_second_instance(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& activation_token);
  // A JSON array of links; one engine task per link, in order, or none when any is malformed.
  void on_deep_link_event(std::string_view payload);
  // Brings the window title (and the tray) to the language current when this runs.
  void sync_language();

 private:
  Runtime& runtime_;
  mutable std::mutex engine_mutex_;
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<MainWindow> main_window_;
};

}  // namespace velquist
