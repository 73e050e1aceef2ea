#pragma once

// The start-up steps a program writes with VELQUIST_STARTUP_STEPS (lines "startup-step
// <monotonic seconds> <step>" on its standard error, base/startup_steps.h).

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace velquist::bench {

// Each step's first line in `error_output`, in order, as seconds from `start`.
std::vector<std::pair<std::string, double>> startup_step_times(
    const std::string& error_output, std::chrono::steady_clock::time_point start);

}  // namespace velquist::bench
