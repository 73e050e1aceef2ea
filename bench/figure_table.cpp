/*
 * Formats the benches' output: the seconds between two steady-clock points, one double rendered
 * through a caller's printf format, and one markdown table row per figure, printed and flushed.
 */
#include "bench/figure_table.h"

#include <cstdio>

namespace velquist::bench {

double since(std::chrono::steady_clock::time_point start,
             std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double>(at - start).count();
}

void figure(const std::string& name, const std::string& value, const std::string& goal,
            const std::string& load) {
  std::printf("| %s | %s | %s | %s |\n", name.c_str(), value.c_str(), goal.c_str(), load.c_str());
  std::fflush(stdout);
}

std::string number(double value, const char* format) {
  char text[64];
  // snprintf truncates past 63 characters, so a long format cannot overrun the buffer.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace velquist::bench
