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

// Where a diagnostic line of the program goes (the journal is shared, so no text may make it
// more than one line, nor a cause that stays make one line after another):
// - A line a page, the service, a file or a state that persists can make the program repeat
//   (a command called in a loop, an error body that differs each time, an unreadable log
//   folder seen every second, a task that fails on every pass): `DiagnosticLines::write` of
//   the engine's one instance (`Engine::diagnostics`, reached from the shell through
//   `ShellApp::diagnostic`). A line about a lasting state is also written only when that
//   state changes, so the bound is not its only limit.
// - A line that comes at most once per run (a start-up failure, the start steps, what is done
//   once at start, the last words before an abort): `write_unbounded_line`, straight to
//   standard error, so it reaches the journal even when nothing runs after it.
// - The core services' lines, also kept in the diagnostic log: `log_line`.
// Every one of them is first made one line by `one_line_text`.
//
// The bound: at most kLinesPerInterval lines within any kLineRepeatInterval in all, each text
// at most once in it, and no line longer than kLineLimit bytes (a longer text is cut, its full
// length said). A line that goes out says how many times its text was left out since it last
// went out, and how many other lines were left out since the last line. A text held back
// stays remembered until its count is said; the texts remembered take at most
// kRememberedBytes. Thread-safe.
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

// Writes `line` made one line to standard error at once, unbounded: only for lines that come
// at most once per run (see above).
void write_unbounded_line(std::string_view line);

}  // namespace velquist
