/*
 * Carries out the engine's requests of the desktop: events, toasts, browser openings, language
 * sync, window showing and link confirmation. Window and language work is posted to the GUI loop
 * and returns at once. `open_url` rate-limits under `open_mutex_` before it hands the address on.
 */
#include "app/shell/desktop_shell_port.h"

#include "app/context/product_config.h"
#include "app/engine/state/engine.h"
#include "app/shell/main_window.h"
#include "app/shell/commands/page_bridge.h"
#include "app/shell/shell_app.h"
#include "app/shell/window_summoning.h"
#include "base/clock.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"
#include "platform/webview/web_window.h"

namespace velquist {

void DesktopShellPort::emit(std::string_view event, std::string payload) {
  emit_to_pages(app_, event, std::move(payload));
}

void DesktopShellPort::show_toast(const std::string& title, const std::string& body) {
  show_desktop_toast(title, body);
}

bool DesktopShellPort::open_url(const std::string& url) {
  auto engine = app_.engine();
  // The engine's steady clock is used when an engine exists, else the system clock.
  const auto now = (engine ? engine->clock() : system_clock()).steady_now();
  {
    std::lock_guard lock(open_mutex_);
    // With a one-second interval, openings at 0 s and 0.4 s: the second is refused and
    // `last_open_` stays at 0 s, so an opening at 1.0 s goes through.
    if (last_open_ && now - *last_open_ < kEngineOpenInterval) {
      app_.diagnostic("ブラウザを開く要求が続いたため、この要求では開きません");
      return false;
    }
    // Only openings that pass move the mark, and they move it inside the lock, so two threads
    // cannot both pass.
    last_open_ = now;
  }
  open_external_link(app_, url);
  return true;
}

void DesktopShellPort::apply_ui_language(UiLanguage /*language*/) {
  // The language argument is not passed on; `sync_ui_language` works from `app_` alone.
  post_to_gui([this] { sync_ui_language(app_); });
}

void DesktopShellPort::show_and_focus_main_window() {
  post_to_gui([this] {
    // When no main window exists, nothing is shown.
    if (auto window = app_.find_window(kMainWindow)) {
      window->show();
      window->present();
    }
  });
}

bool DesktopShellPort::confirm_link(const std::string& title, const std::string& message,
                                    const std::string& confirm_label,
                                    const std::string& cancel_label) {
  return ask_confirmation(title, message, confirm_label, cancel_label);
}

}  // namespace velquist
