/*
 * Holds the shell's shared state: the app context, the engine once set-up hands it over, and the
 * windows by label. One mutex guards both the engine pointer and the window map. Each getter
 * returns a shared_ptr copy, so callers keep the object after the lock is released.
 */
#include "app/shell/shell_app.h"

#include "app/engine/state/engine.h"
#include "platform/webview/web_window.h"

namespace velquist {

ShellApp::ShellApp(AppContext context, Runtime& runtime,
                   std::function<void(const std::string&)> open_url)
    : context_(std::move(context)),
      runtime_(runtime),
      open_url_(std::move(open_url)),
      rights_(context_.local_rights) {}

void ShellApp::manage_engine(std::shared_ptr<Engine> engine) {
  std::lock_guard lock(mutex_);
  engine_ = std::move(engine);
}

std::shared_ptr<Engine> ShellApp::engine() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

void ShellApp::open_url(const std::string& url) const {
  if (open_url_) open_url_(url);
}

// Until an engine is managed, lines go straight to write_unbounded_line instead of the engine's
// diagnostics.
void ShellApp::diagnostic(std::string_view line) const {
  if (auto engine = this->engine()) {
    engine->diagnostics().write(line);
    return;
  }
  write_unbounded_line(line);
}

void ShellApp::add_window(std::string label, std::shared_ptr<WebWindow> window) {
  std::lock_guard lock(mutex_);
  // A second window under the same label replaces the first one in the map.
  windows_[std::move(label)] = std::move(window);
}

std::shared_ptr<WebWindow> ShellApp::find_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found != windows_.end() ? found->second : nullptr;
}

}  // namespace velquist
