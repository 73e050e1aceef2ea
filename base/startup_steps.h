#pragma once

#include <string_view>

namespace velquist {

// Start-up steps for measuring where the time to the tray and the window goes: when the
// environment names VELQUIST_STARTUP_STEPS (any value), each step writes one line
// "startup-step <monotonic seconds> <step>" to standard error; otherwise nothing is written.
// The monotonic clock is the machine's (CLOCK_MONOTONIC), so a parent process compares it with
// its own. Safe from any thread.
void startup_step(std::string_view step);

}  // namespace velquist
