#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velquist {

class Clock;

// Diagnostic lines a page or the service can make the program repeat at will (a command
// called in a loop, a navigation tried over and over, an error body that differs each time)
// end in the session's journal, so they are bounded whatever their texts: at most
// kLinesPerInterval lines within any kLineRepeatInterval in all, each text at most once in
// it, and no line longer than kLineLimit bytes (a longer text is cut, its full length said).
// A line that goes out says how many times its text was left out since it last went out, and
// how many other lines were left out since the last line. A text held back stays remembered
// until its count is said; the texts remembered take at most kRememberedBytes. Thread-safe.
class DiagnosticLines {
 public:
  explicit DiagnosticLines(Clock& clock) : clock_(clock) {}

  void write(std::string_view line);

 private:
  struct Seen {
    std::chrono::steady_clock::time_point written;
    std::uint64_t left_out = 0;
  };

  // Makes room for `bytes` more among the texts remembered.
  void make_room(std::size_t bytes);

  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Seen, std::less<>> seen_;
  std::size_t seen_bytes_ = 0;
  std::deque<std::chrono::steady_clock::time_point> recent_;  // the lines out in the interval
  std::uint64_t others_left_out_ = 0;
};

inline constexpr std::chrono::seconds kLineRepeatInterval{5};
inline constexpr std::size_t kLinesPerInterval = 20;
inline constexpr std::size_t kLineLimit = 1024;
inline constexpr std::size_t kRememberedBytes = 64 * 1024;

}  // namespace velquist
