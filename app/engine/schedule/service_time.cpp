/*
 * Pure time arithmetic for the service clock. Offsets are applied with saturation, a day count is
 * turned into a Gregorian date, and service or hint day strings are formatted from a service time
 * and a region offset in minutes.
 */
#include "app/engine/schedule/service_time.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace velquist {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward negative infinity: floor_div(-1, 86'400'000) is -1, where plain division gives
  // 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// a + b, held at the ends of the signed 64-bit range instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // __builtin_add_overflow is the GCC/Clang builtin; it reports overflow instead of wrapping.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// A service time as a signed value; an absurd clock offset can push it past the signed range.
std::int64_t signed_service_ms(std::uint64_t server_ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Values above the int64 maximum are held at that maximum.
  return static_cast<std::int64_t>(server_ms > kMax ? kMax : server_ms);
}

}  // namespace

std::uint64_t apply_clock_offset(std::uint64_t wall_ms, std::int64_t offset_ms) {
  if (offset_ms < 0) {
    // Written as -(offset+1)+1 so that the int64 minimum is never negated; an offset of -1 gives
    // 1.
    const auto back = static_cast<std::uint64_t>(-(offset_ms + 1)) + 1;
    return wall_ms < back ? 0 : wall_ms - back;
  }
  const auto forward = static_cast<std::uint64_t>(offset_ms);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return wall_ms > max - forward ? max : wall_ms + forward;
}

// Days since 1970-01-01 become a date, counting each year from March so the leap day comes last.
// For 0: z=719468, era=4, doe=135080, yoe=369, doy=306, mp=10, giving day 1, month 1 and year
// 1970.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string service_day_text(std::uint64_t server_ms, std::optional<std::int32_t> region_min) {
  const std::int64_t region_ms =
      static_cast<std::int64_t>(region_min.value_or(kDefaultRegionOffsetMin)) * 60'000;
  // With a region of 540 min, the shift is 32,400,000 - 18,000,000 = +4 h, so 20:00 UTC (05:00 in
  // the region) becomes midnight and the day turns.
  const std::int64_t t = saturating_add(signed_service_ms(server_ms), region_ms - 18'000'000);
  const CivilDate date = civil_from_days(floor_div(t, 86'400'000));
  char text[32];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02u", date.year, date.month, date.day);
  return text;
}

std::string hint_day_text(std::uint64_t server_ms, std::optional<std::int32_t> region_min) {
  // A u64 of milliseconds in seconds fits the signed range with room for any region.
  const auto s = static_cast<std::int64_t>(server_ms / 1'000) +
                 static_cast<std::int64_t>(region_min.value_or(kDefaultRegionOffsetMin)) * 60;
  // Flooring keeps times before the epoch on the earlier day.
  return std::to_string(floor_div(s, 86'400));
}

}  // namespace velquist
