#include "base/startup_steps.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace velquist {

void startup_step(std::string_view step) {
  static const bool wanted = std::getenv("VELQUIST_STARTUP_STEPS") != nullptr;
  if (!wanted) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // One write per line, so lines from several threads do not interleave.
  std::fprintf(stderr, "startup-step %lld.%06ld %.*s\n", static_cast<long long>(now.tv_sec),
               now.tv_nsec / 1000, static_cast<int>(step.size()), step.data());
}

}  // namespace velquist
