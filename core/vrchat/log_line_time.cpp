/*
 * Reads the date and time that open a VRChat log line, treats them as UTC and subtracts the
 * caller's clock to get the offset of the zone that wrote the line. The calendar helpers validate
 * the date and count days since 1970.
 */
#include "core/vrchat/log_line_time.h"

#include <array>

namespace velquist {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::int64_t kDay = 86400;

// The number at `text[at, at + width)`, when all of it is digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  // There is no bounds check here; stamp_offset checks the length before calling.
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool leap_year(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int days_in_month(int y, int m) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(int y, int m, int d) {
  // Years are counted from March, so a leap day falls at a year's end, and grouped into 400-year
  // eras of 146097 days. For 1970-01-01, era and day of era sum to 719468, so subtracting that
  // constant maps the date to 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // The day of the year counted from March 1: April gives (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::chrono::minutes> stamp_offset(std::string_view line, std::uint64_t now_ms) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  // "yyyy.mm.dd hh:mm:ss "
  if (line.size() < 20 || line[4] != '.' || line[7] != '.' || line[10] != ' ' || line[13] != ':' ||
      line[16] != ':' || line[19] != ' ') {
    return std::nullopt;
  }
  const auto year = digits(line, 0, 4);
  const auto month = digits(line, 5, 2);
  const auto day = digits(line, 8, 2);
  const auto hour = digits(line, 11, 2);
  const auto minute = digits(line, 14, 2);
  const auto second = digits(line, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *year < 1970 || *month < 1 ||
      *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const std::int64_t as_utc_ms =
      (days_from_civil(*year, *month, *day) * kDay + *hour * 3600 + *minute * 60 + *second) * 1000;
  const std::int64_t ahead_ms = as_utc_ms - static_cast<std::int64_t>(now_ms);
  constexpr std::int64_t kQuarterMs = 15 * 60 * 1000;
  // Rounded to the nearest quarter, halves away from zero.
  const std::int64_t quarters =
      (ahead_ms >= 0 ? ahead_ms + kQuarterMs / 2 : ahead_ms - kQuarterMs / 2) / kQuarterMs;
  return std::chrono::minutes(quarters * 15);
}

bool is_zone_offset(std::chrono::minutes offset) {
  return offset >= std::chrono::hours(-12) && offset <= std::chrono::hours(14);
}

}  // namespace velquist
