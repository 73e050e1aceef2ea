#pragma once

#include <string>
#include <string_view>

namespace velquist {

// The window "main" as the rest of the shell reaches it. Every call on the GTK thread only;
// each one ignores its own failures.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  // `activation_token`: a second start's startup id, empty when there is none.
  virtual void focus(const std::string& activation_token) = 0;
  virtual void set_title(const std::string& title) = 0;
  // Hands an application event to the page, if the page may receive it.
  virtual void emit(std::string_view event, const std::string& payload) = 0;
};

}  // namespace velquist
