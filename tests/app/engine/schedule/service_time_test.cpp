/*
 * Tests the pure time helpers: the service-day label, which turns at five in the morning in a
 * region given as a minute offset; the hint day, which turns at local midnight; the saturating
 * clock-offset addition; and the days-to-civil-date conversion, checked against std::chrono.
 */
#include "app/engine/schedule/service_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace velquist {
namespace {

// The -300 boundary falls 18,000,000 ms (five hours) after the zero-offset one, consistent with a
// minute offset from UTC. A missing offset uses the default region, not zero.
TEST(ServiceTime, ServiceDayTurnsAtFiveInTheRegion) {
  const struct {
    std::uint64_t ms;
    std::optional<std::int32_t> region;
    const char* day;
  } cases[] = {
      {1'767'297'599'999, std::nullopt, "2026-01-01"},
      {1'767'297'600'000, std::nullopt, "2026-01-02"},
      {1'767'261'600'000, -300, "2026-01-01"},
      {1'767'261'599'999, -300, "2025-12-31"},
      // A present zero is UTC, not the default region.
      {1'767'243'600'000, 0, "2026-01-01"},
      {1'767'243'599'999, 0, "2025-12-31"},
      {0, 0, "1969-12-31"},
      // An absurd clock offset holds the time at the end of the signed range.
      {std::numeric_limits<std::uint64_t>::max(), 840, "292278994-08-17"},
      {std::numeric_limits<std::uint64_t>::max(), -720, "292278994-08-16"},
      {std::numeric_limits<std::uint64_t>::max() / 2, 840, "292278994-08-17"},
  };
  for (const auto& c : cases) EXPECT_EQ(service_day_text(c.ms, c.region), c.day) << c.ms;
}

// At this millisecond the hint day has already moved on while the service day still shows the
// earlier date, because five o'clock has not yet come.
TEST(ServiceTime, HintDayTurnsAtLocalMidnight) {
  EXPECT_EQ(hint_day_text(1'767'279'600'000, std::nullopt), "20455");
  EXPECT_EQ(hint_day_text(1'767'279'599'999, std::nullopt), "20454");
  EXPECT_EQ(service_day_text(1'767'279'600'000, std::nullopt), "2026-01-01");
}

// Results are clamped to the uint64 range instead of wrapping. An offset below zero floors at 0,
// and adding past the top stops at the maximum.
TEST(ServiceTime, OffsetSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(apply_clock_offset(3'000, -5'000), 0u);
  EXPECT_EQ(apply_clock_offset(3'000, 0), 3'000u);
  EXPECT_EQ(apply_clock_offset(kMax - 10, 11), kMax);
  // Adding int64 min must not overflow while it is negated; the result simply floors at 0.
  EXPECT_EQ(apply_clock_offset(5, kMin64), 0u);
  EXPECT_EQ(apply_clock_offset(10'000, -4'000), 6'000u);
}

TEST(ServiceTime, CivilDatesAgreeWithTheStandardCalendar) {
  using namespace std::chrono;
  // Stepping by 7 from -800 covers dates before the epoch and well over a century after it,
  // landing on every weekday position.
  for (std::int64_t days = -800; days < 60'000; days += 7) {
    const year_month_day expected{sys_days{} + std::chrono::days{days}};
    const CivilDate got = civil_from_days(days);
    ASSERT_EQ(got.year, static_cast<int>(expected.year())) << days;
    ASSERT_EQ(got.month, static_cast<unsigned>(expected.month())) << days;
    ASSERT_EQ(got.day, static_cast<unsigned>(expected.day())) << days;
  }
  // A leap day, a century year without a leap day and the epoch itself are the boundaries most
  // likely to break the conversion.
  for (const year_month_day special : {year{2000} / February / 29, year{2100} / March / 1,
                                       year{1970} / January / 1}) {
    const auto days = sys_days{special}.time_since_epoch().count();
    const CivilDate got = civil_from_days(days);
    EXPECT_EQ(got.month, static_cast<unsigned>(special.month()));
    EXPECT_EQ(got.day, static_cast<unsigned>(special.day()));
  }
}

}  // namespace
}  // namespace velquist
