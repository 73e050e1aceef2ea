#pragma once

#include <string>
#include <string_view>

#include "base/ui_language.h"

namespace velquist {

// What the engine asks of the desktop shell. The shell implements it; tests fake it. Every
// call may come from any thread, is never made with the engine lock held, and never waits
// for the GUI thread except `confirm_link`, which blocks only the calling task.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Sends an application event ("status", "telemetry") with its JSON payload to the page.
  virtual void emit(std::string_view event, std::string payload) = 0;
  virtual void show_toast(const std::string& title, const std::string& body) = 0;
  // Opens an http, https or mailto URL in the user's default handler; false when it could
  // not be handed over.
  virtual bool open_url(const std::string& url) = 0;
  // The UI language changed: relabel the tray menu and tooltip, retitle the main window.
  virtual void apply_ui_language(UiLanguage language) = 0;
  // Shows the main window and gives it the keyboard focus, if it exists.
  virtual void show_and_focus_main_window() = 0;
  // Asks the user to confirm a web link in a modal message box with `title` and `message`
  // and two buttons; true only when the confirm button was chosen. The message carries names
  // from the service: it is shown as plain text (never markup or a format string), and the
  // cancel button holds the default focus so that Enter declines. May throw when no dialog
  // could be shown.
  virtual bool confirm_link(const std::string& title, const std::string& message,
                            const std::string& confirm_label, const std::string& cancel_label) = 0;
};

}  // namespace velquist
