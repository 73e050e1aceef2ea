#pragma once

#include "app/engine/shell_port.h"

namespace velquist {

class Shell;

// What the engine asks of the desktop, done on the GTK thread: every call posts its work
// there and returns, except `confirm_link`, which waits for the user's answer.
class DesktopShellPort final : public ShellPort {
 public:
  explicit DesktopShellPort(Shell& shell) : shell_(shell) {}

  void emit(std::string_view event, std::string payload) override;
  void show_toast(const std::string& title, const std::string& body) override;
  // Only http, https and mailto addresses are handed over.
  bool open_url(const std::string& url) override;
  // The GTK side reads the language when it runs, so updates posted out of order still end
  // on the language current last.
  void apply_ui_language(UiLanguage language) override;
  void show_and_focus_main_window() override;
  bool confirm_link(const std::string& message, const std::string& confirm_label,
                    const std::string& cancel_label) override;

 private:
  Shell& shell_;
};

// The addresses the opener may hand to the desktop: http, https and mailto.
bool may_open_url(const std::string& url);

}  // namespace velquist
