#include "base/diagnostic_lines.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"

namespace velquist {

void DiagnosticLines::write(std::string_view line) {
  const auto now = clock_.steady_now();
  std::string text(line);
  {
    std::lock_guard lock(mutex_);
    auto found = seen_.find(line);
    if (found != seen_.end()) {
      Seen& seen = found->second;
      if (now - seen.written < kLineRepeatInterval) {
        ++seen.left_out;
        return;
      }
      if (seen.left_out > 0) {
        text += "（前回から同じ行を " + std::to_string(seen.left_out) + " 回省きました）";
      }
      seen = Seen{now, 0};
    } else {
      if (seen_.size() >= kRemembered) {
        seen_.erase(std::min_element(seen_.begin(), seen_.end(), [](const auto& a, const auto& b) {
          return a.second.written < b.second.written;
        }));
      }
      seen_.emplace(std::string(line), Seen{now, 0});
    }
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velquist
