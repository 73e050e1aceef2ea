#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "app/engine/shell_port.h"

namespace velquist {

class ShellApp;

// No person asks for the browser twice within a second.
inline constexpr std::chrono::seconds kEngineOpenInterval{1};

// What the engine asks of the desktop, done on the GTK thread: every call posts its work
// there and returns, except `confirm_link`, which waits for the user's answer.
class DesktopShellPort final : public ShellPort {
 public:
  explicit DesktopShellPort(ShellApp& app) : app_(app) {}

  void emit(std::string_view event, std::string payload) override;
  void show_toast(const std::string& title, const std::string& body) override;
  // True once handed to the shell's opener, which passes on only http, https and mailto. The
  // engine opens the browser for page commands a script can call in a loop, so the first
  // opening goes at once and then at most one every kEngineOpenInterval (the engine's clock);
  // the others are refused with false.
  bool open_url(const std::string& url) override;
  void apply_ui_language(UiLanguage language) override;
  void show_and_focus_main_window() override;
  bool confirm_link(const std::string& title, const std::string& message,
                    const std::string& confirm_label, const std::string& cancel_label) override;

 private:
  ShellApp& app_;
  std::mutex open_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_open_;
};

}  // namespace velquist
