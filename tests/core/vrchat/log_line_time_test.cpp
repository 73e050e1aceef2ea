#include "core/vrchat/log_line_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/time_zone_hold.h"

namespace velquist {
namespace {

std::int64_t utc(const char* text) {
  std::tm tm{};
  ::strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
  return ::timegm(&tm);
}

std::string line_at(const std::string& stamp) {
  return stamp + " Log        -  [VRC Camera] Took screenshot to: C:\\x.png";
}

// A stamp is VRChat's local time: read into every instant it can mean, two in the hour the
// clocks go back, and none for what is no date.
TEST(LineStampInstants, EveryInstantTheLocalTimeCanMean) {
  const test::TimeZoneHold berlin("Europe/Berlin");
  ASSERT_EQ(line_stamp_instants(line_at("2026.12.16 10:45:00"))->earliest,
            utc("2026-12-16T09:45:00"))
      << "no time zone data for Europe/Berlin";
  const struct {
    std::string line;
    std::optional<std::pair<const char*, const char*>> instants;
  } cases[] = {
      {line_at("2026.07.01 12:00:00"), {{"2026-07-01T10:00:00", "2026-07-01T10:00:00"}}},
      {"\xEF\xBB\xBF" + line_at("2026.07.01 12:00:00"),
       {{"2026-07-01T10:00:00", "2026-07-01T10:00:00"}}},
      // 02:30 comes twice on 25 October: in summer time, then an hour later in winter time.
      {line_at("2026.10.25 02:30:00"), {{"2026-10-25T00:30:00", "2026-10-25T01:30:00"}}},
      {line_at("2026.10.25 03:00:00"), {{"2026-10-25T02:00:00", "2026-10-25T02:00:00"}}},
      // 02:30 on 29 March is skipped: only a clock being changed writes it.
      {line_at("2026.03.29 02:30:00"), {{"2026-03-29T00:30:00", "2026-03-29T01:30:00"}}},
      {line_at("2028.02.29 12:00:00"), {{"2028-02-29T11:00:00", "2028-02-29T11:00:00"}}},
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
    const std::optional<StampInstants> read = line_stamp_instants(c.line);
    ASSERT_EQ(read.has_value(), c.instants.has_value());
    if (!read) continue;
    EXPECT_EQ(read->earliest, utc(c.instants->first));
    EXPECT_EQ(read->latest, utc(c.instants->second));
  }
}

// A line is old only when every instant its stamp can mean lies before the start, or after
// anything the clock has shown; a stamp whose second holds the start cannot tell. A clock set
// back moves the start with it.
TEST(LogWatchTimes, ALineIsOldOnlyWhenItCannotHaveBeenWrittenWhileWatched) {
  const test::TimeZoneHold utc_zone("UTC");
  using namespace std::chrono;
  const steady_clock::time_point steady{};
  const auto at = [](const char* text, int ms = 0) {
    return static_cast<std::uint64_t>(utc(text)) * 1000 + ms;
  };
  LogWatchTimes times;
  EXPECT_EQ(times.line_time(line_at("2026.12.16 10:45:01")), LineTime::Unknown);  // no start yet
  times.note(at("2026-12-16T10:45:00", 500), steady);
  times.note(at("2026-12-16T10:50:00"), steady + milliseconds(299'500));
  const struct {
    const char* stamp;
    LineTime time;
  } before_the_change[] = {
      {"2026.12.15 10:45:00", LineTime::BeforeWatch},
      {"2026.12.16 10:44:59", LineTime::BeforeWatch},
      {"2026.12.16 10:45:00", LineTime::Unknown},
      {"2026.12.16 10:45:01", LineTime::WhileWatched},
      {"2026.12.16 10:50:00", LineTime::WhileWatched},
      {"2026.12.16 10:50:01", LineTime::BeforeWatch},  // dated ahead: a leftover
      {"2026.12.16 19:45:00", LineTime::BeforeWatch},
      {"2026.12.16 01:50:00", LineTime::BeforeWatch},
      {"2026.13.16 10:46:00", LineTime::Unknown},
  };
  for (const auto& c : before_the_change) {
    EXPECT_EQ(times.line_time(line_at(c.stamp)), c.time) << c.stamp;
  }
  // The clock is set back nine hours, ten seconds later.
  times.note(at("2026-12-16T01:50:10"), steady + milliseconds(309'500));
  const struct {
    const char* stamp;
    LineTime time;
  } after_the_change[] = {
      {"2026.12.16 01:44:59", LineTime::BeforeWatch},
      {"2026.12.16 01:45:01", LineTime::WhileWatched},
      {"2026.12.16 01:50:10", LineTime::WhileWatched},
      {"2026.12.16 10:50:00", LineTime::WhileWatched},  // written before the change
      {"2026.12.16 10:50:01", LineTime::BeforeWatch},
  };
  for (const auto& c : after_the_change) {
    EXPECT_EQ(times.line_time(line_at(c.stamp)), c.time) << c.stamp;
  }
}

}  // namespace
}  // namespace velquist
