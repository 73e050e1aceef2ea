#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velquist {

class Clock;

// Diagnostic lines a page can make the program repeat at will (a command called in a loop, a
// navigation tried over and over) end in the session's journal: each text goes to standard
// error at most once every kLineRepeatInterval, and the next time it goes out it says how many
// times it was left out since. Thread-safe.
class DiagnosticLines {
 public:
  explicit DiagnosticLines(Clock& clock) : clock_(clock) {}

  void write(std::string_view line);

 private:
  struct Seen {
    std::chrono::steady_clock::time_point written;
    std::uint64_t left_out = 0;
  };
  // A page controls part of some texts (an error's cause), so the texts remembered are few.
  static constexpr std::size_t kRemembered = 64;

  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Seen, std::less<>> seen_;
};

inline constexpr std::chrono::seconds kLineRepeatInterval{5};

}  // namespace velquist
