#include "base/diagnostic_lines.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/one_line_text.h"

namespace velquist {

namespace {

// The text kept of a line: room is left for the notes a line can carry.
constexpr std::size_t kTextLimit = kLineLimit - 256;
// What a remembered text costs beyond its bytes: the map's node and the key's own header.
constexpr std::size_t kEntryCost = 96;

}  // namespace

void DiagnosticLines::make_room(std::size_t bytes) {
  while (!seen_.empty() && seen_bytes_ + bytes > kRememberedBytes) {
    // The oldest text whose count was said goes first; only when every one still holds a
    // count does the oldest of those go, its count then said with the other lines left out.
    auto oldest = seen_.end();
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
      const bool better = oldest == seen_.end() ||
                          (it->second.left_out == 0) > (oldest->second.left_out == 0) ||
                          ((it->second.left_out == 0) == (oldest->second.left_out == 0) &&
                           it->second.written < oldest->second.written);
      if (better) oldest = it;
    }
    others_left_out_ += oldest->second.left_out;
    seen_bytes_ -= oldest->first.size() + kEntryCost;
    seen_.erase(oldest);
  }
}

void DiagnosticLines::write(std::string_view line) {
  const auto now = clock_.steady_now();
  std::string text;
  const bool cut = append_one_line(text, line, kTextLimit) < line.size();
  std::string out;
  {
    std::lock_guard lock(mutex_);
    auto found = seen_.find(text);
    if (found != seen_.end() && now - found->second.written < kLineRepeatInterval) {
      ++found->second.left_out;
      return;
    }
    while (!recent_.empty() && now - recent_.front() >= kLineRepeatInterval) recent_.pop_front();
    if (recent_.size() >= kLinesPerInterval) {
      if (found != seen_.end()) {
        ++found->second.left_out;
      } else {
        ++others_left_out_;
      }
      return;
    }
    recent_.push_back(now);
    out = text;
    if (cut) out += "…（全 " + std::to_string(line.size()) + " バイト）";
    if (found != seen_.end()) {
      if (found->second.left_out > 0) {
        out += "（前回から同じ行を " + std::to_string(found->second.left_out) + " 回省きました）";
      }
      found->second = Seen{now, 0};
    } else {
      make_room(text.size() + kEntryCost);
      seen_.emplace(text, Seen{now, 0});
      seen_bytes_ += text.size() + kEntryCost;
    }
    if (others_left_out_ > 0) {
      out += "（ほかの行を " + std::to_string(others_left_out_) + " 行省きました）";
      others_left_out_ = 0;
    }
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void write_unbounded_line(std::string_view line) {
  std::string out = one_line_text(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velquist
