#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velquist {

// The region used when the account has none: UTC+9, in minutes east of UTC.
inline constexpr std::int32_t kDefaultRegionOffsetMin = 540;

// Wall clock plus the offset, saturating at 0 and at the largest u64.
std::uint64_t apply_clock_offset(std::uint64_t wall_ms, std::int64_t offset_ms);

// The service day "YYYY-MM-DD" of a service time: local time of the region, turning at 05:00.
std::string service_day_text(std::uint64_t server_ms, std::optional<std::int32_t> region_min);

// The day count since 1970 in the region, turning at local midnight, in decimal.
std::string hint_day_text(std::uint64_t server_ms, std::optional<std::int32_t> region_min);

// The proleptic Gregorian date of a day count since 1970-01-01.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(std::int64_t days);

}  // namespace velquist
