#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velquist {

// When a log line was written, judged by its own time stamp against the time the tool has
// been watching.
enum class LineTime {
  BeforeWatch,   // before the tool started, or never on a clock the tool has seen
  WhileWatched,  // it may have been written while the tool ran
  Unknown,       // the stamp cannot be read, or its second holds the start
};

// The wall-clock times the tool has watched the log through, as its clock read them.
//
// VRChat stamps each line with its local time ("2026.12.16 10:45:00 Log ..."), to the second.
// A stamp is read in the local time zone into every instant it can mean: one, or two in the
// hour repeated when the clocks go back in autumn. A line is taken as written while watched
// when any of those instants lies between the start and the latest time the clock has shown;
// it is old only when every one lies before the start (or after anything the clock has shown:
// a line dated ahead is a leftover of a clock that ran fast before the tool started). So a
// line in the repeated hour is never dropped; the cost is that an old line from the first
// pass through that hour passes for new once the clock has come round to it again.
//
// A clock corrected while the tool runs (set back by a time-zone change, or by a hardware clock
// that kept local time and is synced hours later) moves the start with it: the start is kept
// as read by every setting of the clock seen since, the earliest counting (the steady clock
// measures the time since the start, whatever the wall clock did). Lines VRChat writes after
// the correction, stamped by the corrected clock, are never taken for older than the start;
// lines written before the tool started may pass for new by as much as the clock was set back.
// There is no other margin: no fixed allowance either side, the ambiguity is only ever the
// repeated hour or the correction the tool has seen.
class LogWatchTimes {
 public:
  // Notes what the clock reads now; the first note is the start.
  void note(std::uint64_t wall_ms, std::chrono::steady_clock::time_point steady);
  LineTime line_time(std::string_view line) const;

 private:
  std::optional<std::chrono::steady_clock::time_point> start_steady_;
  std::int64_t start_ms_ = 0;   // the start, on the earliest setting of the clock seen
  std::int64_t latest_ms_ = 0;  // the latest time the clock has shown
};

// The earliest and latest instants, in seconds since 1970 UTC, that the time stamp a line
// begins with can mean in the local time zone; nothing when it holds no valid date and time.
struct StampInstants {
  std::int64_t earliest = 0;
  std::int64_t latest = 0;
};
std::optional<StampInstants> line_stamp_instants(std::string_view line);

}  // namespace velquist
