#include "core/vrchat/log_line_time.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace velquist {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::int64_t kDay = 86400;

// The number at `text[at, at + width)`, when all of it is digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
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
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The local zone's offset from UTC, in seconds, at `instant`.
std::optional<std::int64_t> local_offset_at(std::int64_t instant) {
  const std::time_t t = static_cast<std::time_t>(instant);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

}  // namespace

std::optional<StampInstants> line_stamp_instants(std::string_view line) {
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
  // The stamp's fields as if they were UTC: the instant it means lies this far off by the
  // zone's offset then. No zone changes its offset twice within two days, so the offsets in
  // force a day either side are all the ones it can have.
  const std::int64_t as_utc =
      days_from_civil(*year, *month, *day) * kDay + *hour * 3600 + *minute * 60 + *second;
  std::array<std::int64_t, 3> offsets{};
  std::size_t count = 0;
  for (const std::int64_t probe : {as_utc - kDay, as_utc, as_utc + kDay}) {
    const auto offset = local_offset_at(probe);
    if (!offset) return std::nullopt;
    if (std::find(offsets.begin(), offsets.begin() + count, *offset) == offsets.begin() + count) {
      offsets[count++] = *offset;
    }
  }
  // An instant reads as the stamp when the offset in force then is the one it was taken
  // with: two do in the repeated hour. None does in the hour skipped in spring, which only a
  // clock being changed can write; every instant it can mean then counts.
  std::optional<StampInstants> readings;
  std::optional<StampInstants> all;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t instant = as_utc - offsets[i];
    const auto widen = [&](std::optional<StampInstants>& span) {
      span = span
                 ? StampInstants{std::min(span->earliest, instant), std::max(span->latest, instant)}
                 : StampInstants{instant, instant};
    };
    widen(all);
    if (local_offset_at(instant) == offsets[i]) widen(readings);
  }
  return readings ? readings : all;
}

void LogWatchTimes::note(std::uint64_t wall_ms, std::chrono::steady_clock::time_point steady) {
  const auto wall = static_cast<std::int64_t>(wall_ms);
  if (!start_steady_) {
    start_steady_ = steady;
    start_ms_ = wall;
    latest_ms_ = wall;
    return;
  }
  const auto since_start =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady - *start_steady_).count();
  start_ms_ = std::min(start_ms_, wall - since_start);
  latest_ms_ = std::max(latest_ms_, wall);
}

LineTime LogWatchTimes::line_time(std::string_view line) const {
  const std::optional<StampInstants> stamp = line_stamp_instants(line);
  if (!stamp || !start_steady_) return LineTime::Unknown;
  bool holds_start = false;
  for (const std::int64_t instant : {stamp->earliest, stamp->latest}) {
    // The stamp's second: the line was written somewhere inside it.
    const std::int64_t first_ms = instant * 1000;
    const std::int64_t last_ms = first_ms + 999;
    if (first_ms > start_ms_ && first_ms <= latest_ms_) return LineTime::WhileWatched;
    if (first_ms <= start_ms_ && last_ms >= start_ms_) holds_start = true;
  }
  return holds_start ? LineTime::Unknown : LineTime::BeforeWatch;
}

}  // namespace velquist
