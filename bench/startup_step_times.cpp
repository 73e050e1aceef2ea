/*
 * Finds each "startup-step" line in a program's captured standard error and turns every step's
 * first timestamp into seconds after the given steady-clock instant.
 */
#include "bench/startup_step_times.h"

#include <algorithm>
#include <cstdlib>

namespace velquist::bench {

std::vector<std::pair<std::string, double>> startup_step_times(
    const std::string& error_output, std::chrono::steady_clock::time_point start) {
  // The program's monotonic clock is the machine's, as is steady_clock here.
  const double origin = std::chrono::duration<double>(start.time_since_epoch()).count();
  std::vector<std::pair<std::string, double>> steps;
  std::size_t at = 0;
  while ((at = error_output.find("startup-step ", at)) != std::string::npos) {
    const std::size_t end = error_output.find('\n', at);
    const std::string line = error_output.substr(at, end - at);
    // When the last line has no newline, substr takes the rest of the text and moving to its end
    // stops the loop.
    at = end == std::string::npos ? error_output.size() : end;
    char* rest = nullptr;
    // 13 skips the "startup-step " prefix: "startup-step 12.5 page loaded" with an origin of 12.0
    // gives "page loaded" at 0.5 s.
    const double when = std::strtod(line.c_str() + 13, &rest);
    // A line whose number is not followed by a space, or has no number at all, is skipped.
    if (rest == nullptr || *rest != ' ') continue;
    const std::string step = rest + 1;
    const bool seen = std::any_of(steps.begin(), steps.end(),
                                  [&](const auto& known) { return known.first == step; });
    // Only a step's first line counts; later repeats of the same name are ignored.
    if (!seen) steps.emplace_back(step, when - origin);
  }
  return steps;
}

}  // namespace velquist::bench
