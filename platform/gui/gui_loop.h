#pragma once

#include <functional>

#include "base/error.h"

namespace velquist {

// Connects to the display and prepares GTK. Fails when there is no usable display.
Result<void> gui_init();

// Runs the GTK main loop on the calling (main) thread until `gui_quit`.
void gui_run();
void gui_quit();

// Queues `work` to run on the GTK main thread; callable from any thread.
void post_to_gui(std::function<void()> work);

}  // namespace velquist
