#include "core/vrchat/log_line_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/time_zone_hold.h"

namespace velquist {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

std::uint64_t utc_ms(const char* text) {
  std::tm tm{};
  ::strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
  return static_cast<std::uint64_t>(::timegm(&tm)) * 1000;
}

std::string line_at(const std::string& stamp) {
  return stamp + " Log        -  [VRC Camera] Took screenshot to: C:\\x.png";
}

// A stamp read against the clock gives VRChat's offset to the quarter hour, whatever zone the
// tool is in; what is no date gives none.
TEST(StampOffset, TheStampMinusTheClockToTheQuarterHour) {
  const test::TimeZoneHold tool_zone("America/New_York");
  const std::uint64_t now = utc_ms("2026-12-16T10:45:00") + 400;
  const struct {
    std::string line;
    std::optional<minutes> offset;
  } cases[] = {
      {line_at("2026.12.16 10:45:00"), minutes(0)},
      {line_at("2026.12.16 11:44:58"), hours(1)},      // Berlin, written two seconds ago
      {line_at("2026.12.16 02:45:00"), hours(-8)},     // Los Angeles
      {line_at("2026.12.16 16:30:00"), minutes(345)},  // Kathmandu, +05:45
      {line_at("2026.12.17 00:45:00"), hours(14)},     // Kiritimati
      {line_at("2026.12.15 22:45:00"), hours(-12)},
      {line_at("2026.12.16 10:37:31"), minutes(0)},   // read 7.5 minutes late, less a second
      {line_at("2026.12.16 10:37:29"), minutes(-15)},
      {line_at("2026.12.15 10:45:00"), hours(-24)},   // a day-old line
      {"\xEF\xBB\xBF" + line_at("2026.12.16 10:45:00"), minutes(0)},
      {line_at("2028.02.29 10:45:00"), hours(24 * 440)},  // a leap day
      {line_at("2026.02.29 12:00:00"), std::nullopt},
      {line_at("2026.13.01 12:00:00"), std::nullopt},
      {line_at("2026.12.16 24:00:00"), std::nullopt},
      {line_at("2026.12.16 10:60:00"), std::nullopt},
      {line_at("2026-12-16 10:45:00"), std::nullopt},
      {line_at("2026.12.16 10:45:0x"), std::nullopt},
      {"2026.12.16 10:45:00", std::nullopt},
      {"   at VRC.Core.Something ()", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(stamp_offset(c.line, now), c.offset);
  }
}

TEST(StampOffset, OnlyOffsetsSomeZoneHas) {
  EXPECT_TRUE(is_zone_offset(hours(-12)));
  EXPECT_TRUE(is_zone_offset(minutes(345)));
  EXPECT_TRUE(is_zone_offset(hours(14)));
  EXPECT_FALSE(is_zone_offset(hours(-12) - minutes(15)));
  EXPECT_FALSE(is_zone_offset(hours(14) + minutes(15)));
  EXPECT_FALSE(is_zone_offset(hours(-24)));
}

}  // namespace
}  // namespace velquist
