#pragma once

// The durations an MP4 file states, read from its boxes as stored (no player's rounding): the
// movie's, the track's and its edits' in the movie's time scale, the media's and its samples'
// in the track's own time scale. A player takes whichever it trusts, so all must agree.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquist::test {

struct Mp4Durations {
  std::uint32_t movie_timescale = 0;          // mvhd
  std::uint64_t movie_duration = 0;           // mvhd
  std::uint64_t track_duration = 0;           // tkhd, in the movie's time scale
  std::vector<std::uint64_t> edit_durations;  // elst, in the movie's time scale
  std::uint32_t media_timescale = 0;          // mdhd
  std::uint64_t media_duration = 0;           // mdhd
  std::uint64_t samples_end = 0;              // stts: the sum of every sample's duration
  std::uint64_t samples = 0;                  // stts: how many samples
};

// The first video file's (single) track; nothing, with the reason in `why`, when a box is
// missing or cut short.
std::optional<Mp4Durations> read_mp4_durations(const std::filesystem::path& path,
                                               std::string* why = nullptr);

// True when `value` in `timescale` units is exactly `end` in `end_timescale` units.
bool same_time(std::uint64_t value, std::uint32_t timescale, std::uint64_t end,
               std::uint32_t end_timescale);

}  // namespace velquist::test
