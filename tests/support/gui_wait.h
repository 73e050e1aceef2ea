#pragma once

// Waits of GUI tests on the GTK loop. A wait ends as soon as its condition holds; the ceiling
// only decides when a wait counts as a hang, so it is set for a loaded machine (sanitizer builds
// beside other builds), where WebKit, D-Bus and the tray host answer far slower than when idle.

#include <chrono>
#include <functional>

#include "platform/webview/web_window.h"

namespace velquist::test {

inline constexpr std::chrono::seconds kGuiPatience{60};

// Runs the GTK loop until `done` holds; false when it still did not after `kGuiPatience`.
inline bool gui_wait(const std::function<bool()>& done) {
  return run_gui_until(done, kGuiPatience);
}

}  // namespace velquist::test
