#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velquist::test {

// Sets the process's time zone (TZ) for a while, as a user in that zone would have it, and
// puts back what was there.
class TimeZoneHold {
 public:
  explicit TimeZoneHold(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZoneHold() {
    if (was_) {
      ::setenv("TZ", was_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZoneHold(const TimeZoneHold&) = delete;
  TimeZoneHold& operator=(const TimeZoneHold&) = delete;

 private:
  std::optional<std::string> was_;
};

}  // namespace velquist::test
