#pragma once

// The whole-program benches' output: one markdown table row a figure, as docs/ takes them.

#include <chrono>
#include <string>

namespace velquist::bench {

// Seconds from `start` to `at`.
double since(std::chrono::steady_clock::time_point start,
             std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());

// "| name | value | goal | load |", flushed at once so a long run shows its progress.
void figure(const std::string& name, const std::string& value, const std::string& goal,
            const std::string& load);

// `value` printed with a printf format for one double.
std::string number(double value, const char* format = "%.2f");

}  // namespace velquist::bench
