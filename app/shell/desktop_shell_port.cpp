#include "app/shell/desktop_shell_port.h"

#include "app/shell/product_name.h"
#include "app/shell/shell.h"
#include "core/url/url.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"

namespace velquist {

bool may_open_url(const std::string& url) {
  const auto parsed = Url::parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void DesktopShellPort::emit(std::string_view event, std::string payload) {
  post_to_gui([this, event = std::string(event), payload = std::move(payload)] {
    if (MainWindow* window = shell_.main_window()) window->emit(event, payload);
  });
}

void DesktopShellPort::show_toast(const std::string& title, const std::string& body) {
  show_desktop_toast(title, body);
}

bool DesktopShellPort::open_url(const std::string& url) {
  if (!may_open_url(url)) return false;
  open_uri_in_default_handler(url);
  return true;
}

void DesktopShellPort::apply_ui_language(UiLanguage /*language*/) {
  post_to_gui([this] { shell_.sync_language(); });
}

void DesktopShellPort::show_and_focus_main_window() {
  post_to_gui([this] {
    if (MainWindow* window = shell_.main_window()) {
      window->show();
      window->focus({});
    }
  });
}

bool DesktopShellPort::confirm_link(const std::string& message, const std::string& confirm_label,
                                    const std::string& cancel_label) {
  return ask_confirmation(product_name(current_ui_language()), message, confirm_label,
                          cancel_label);
}

}  // namespace velquist
