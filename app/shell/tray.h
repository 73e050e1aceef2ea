#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ui_language.h"
#include "platform/gui/tray_icon.h"

namespace velquist {

class ShellApp;

// The tray's menu in `language`: "open", "web" and "quit", in that order.
std::vector<TrayItem> build_tray_menu(UiLanguage language);

// GTK thread. A chosen menu item by its exact id: "open" shows the window, "web" opens the
// service's site in the browser (signed in when paired), "quit" calls `quit`; any other id
// does nothing.
void on_tray_menu_event(ShellApp& app, std::string_view id, const std::function<void()>& quit);

// GTK thread, once, after the engine is registered: the tray icon in the current language
// with the application's icon. `quit` ends the program with exit code 0.
Result<void> create_tray(ShellApp& app, std::function<void()> quit);

// GTK thread. Brings the tray's menu and title to the current language; nothing without a
// tray.
void relabel_tray();

}  // namespace velquist
