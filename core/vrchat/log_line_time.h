#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velquist {

// VRChat stamps each line with its own local time ("2026.12.16 10:45:00 Log ..."), to the
// second, in whatever zone it runs in: the zone Proton or Wine picked, a sandbox's fallback to
// UTC, the zone it started in before the machine's changed. That zone need not be the tool's,
// so the tool's zone says nothing about a stamp, and the watcher never reads it. What a stamp
// does say, on a line written now, is VRChat's offset from UTC: the stamp minus the clock.

// The offset from UTC `line`'s stamp shows, were the line written at `now_ms`: its date and
// time read as UTC, minus the clock, to the nearest quarter hour (every zone's offset is a whole
// number of quarter hours, so a line read up to 7.5 minutes after it was written still shows
// it). Nothing when the line begins with no valid date and time.
std::optional<std::chrono::minutes> stamp_offset(std::string_view line, std::uint64_t now_ms);

// Whether some time zone is `offset` from UTC: UTC-12:00 to UTC+14:00. A stamp further from the
// clock than any zone was not written now.
bool is_zone_offset(std::chrono::minutes offset);

}  // namespace velquist
