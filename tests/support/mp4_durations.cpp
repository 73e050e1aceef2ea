/*
 * Reads the durations an MP4 file states by walking its box tree. child finds a box by type among
 * the boxes of one payload, path_to chains such lookups from the file root, and read_mp4_durations
 * takes mvhd, the first trak's tkhd, mdhd, stts and an optional elst, reading each field at an
 * offset that depends on the box's version. same_time compares two durations held in different
 * time scales without rounding.
 */
#include "tests/support/mp4_durations.h"

#include <numeric>
#include <span>
#include <utility>

#include "tests/support/temp_home.h"

namespace velquist::test {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint64_t be(Bytes bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Reads width bytes big-endian from at; callers check the bounds first.
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// The payload of the first child box of `type` inside `parent`'s payload; empty when absent.
std::optional<Bytes> child(Bytes parent, const char* type) {
  std::size_t at = 0;
  while (at + 8 <= parent.size()) {
    std::uint64_t size = be(parent, at, 4);
    std::size_t header = 8;
    // A size of 1 means a 64-bit size follows the type, making the header 16 bytes; a size of 0
    // means the box runs to the end of its parent.
    if (size == 1) {
      if (at + 16 > parent.size()) return std::nullopt;
      size = be(parent, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = parent.size() - at;
    }
    // A size under its header or past the parent ends the search with nothing; since a valid size
    // is at least 8, at always moves forward.
    if (size < header || size > parent.size() - at) return std::nullopt;
    if (std::string(reinterpret_cast<const char*>(&parent[at + 4]), 4) == type) {
      return parent.subspan(at + header, size - header);
    }
    at += size;
  }
  return std::nullopt;
}

std::optional<Bytes> path_to(Bytes root, std::initializer_list<const char*> types) {
  std::optional<Bytes> at = root;
  for (const char* type : types) {
    // Once a step finds nothing, the remaining types are skipped.
    if (!at) return std::nullopt;
    at = child(*at, type);
  }
  return at;
}

}  // namespace

std::optional<Mp4Durations> read_mp4_durations(const std::filesystem::path& path,
                                               std::string* why) {
  const auto fail = [&](const char* what) -> std::optional<Mp4Durations> {
    if (why != nullptr) *why = what;
    return std::nullopt;
  };
  const std::string text = file_contents(path);
  const Bytes file(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto mvhd = path_to(file, {"moov", "mvhd"});
  // child returns the first match, so a file with several tracks is read from its first trak only.
  const auto trak = path_to(file, {"moov", "trak"});
  if (!mvhd || !trak) return fail("no moov/mvhd or moov/trak");
  const auto tkhd = child(*trak, "tkhd");
  const auto mdhd = path_to(*trak, {"mdia", "mdhd"});
  const auto stts = path_to(*trak, {"mdia", "minf", "stbl", "stts"});
  if (!tkhd || !mdhd || !stts) return fail("no tkhd, mdhd or stts");

  // Version 1 boxes hold 64-bit times and durations; version 0 32-bit ones.
  Mp4Durations d;
  // Byte 0 of a full box is its version. In version 0 the creation and modification times take 4
  // bytes each, putting the time scale at 12 and the duration at 16; version 1 widens them to 8,
  // moving these to 20 and 24.
  const bool mvhd_v1 = (*mvhd)[0] == 1;
  if (mvhd->size() < (mvhd_v1 ? 32u : 20u)) return fail("mvhd cut short");
  d.movie_timescale = static_cast<std::uint32_t>(be(*mvhd, mvhd_v1 ? 20 : 12, 4));
  d.movie_duration = be(*mvhd, mvhd_v1 ? 24 : 16, mvhd_v1 ? 8 : 4);

  const bool tkhd_v1 = (*tkhd)[0] == 1;
  if (tkhd->size() < (tkhd_v1 ? 36u : 24u)) return fail("tkhd cut short");
  // tkhd has a track id and a reserved word between the times and the duration, so the duration
  // sits at 20 in version 0 and 28 in version 1.
  d.track_duration = be(*tkhd, tkhd_v1 ? 28 : 20, tkhd_v1 ? 8 : 4);

  const bool mdhd_v1 = (*mdhd)[0] == 1;
  if (mdhd->size() < (mdhd_v1 ? 32u : 20u)) return fail("mdhd cut short");
  d.media_timescale = static_cast<std::uint32_t>(be(*mdhd, mdhd_v1 ? 20 : 12, 4));
  d.media_duration = be(*mdhd, mdhd_v1 ? 24 : 16, mdhd_v1 ? 8 : 4);

  if (stts->size() < 8) return fail("stts cut short");
  // The stts payload holds version and flags, the entry count, then pairs of 4-byte sample count
  // and sample duration.
  const std::uint64_t entries = be(*stts, 4, 4);
  if (stts->size() < 8 + entries * 8) return fail("stts cut short");
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t count = be(*stts, 8 + i * 8, 4);
    d.samples += count;
    // Entries (30, 1001) and (1, 500) give 31 samples and a samples_end of 30030 + 500 = 30530.
    d.samples_end += count * be(*stts, 12 + i * 8, 4);
  }

  if (const auto elst = path_to(*trak, {"edts", "elst"})) {
    const bool v1 = (*elst)[0] == 1;
    // A version 1 entry is an 8-byte duration, an 8-byte media time and a 4-byte rate, 20 bytes;
    // version 0 is 4 + 4 + 4; only the duration, first in each entry, is kept.
    const std::size_t entry = v1 ? 20 : 12;
    // A payload under eight bytes counts as zero entries and then fails the length check below.
    const std::uint64_t count = elst->size() >= 8 ? be(*elst, 4, 4) : 0;
    if (elst->size() < 8 + count * entry) return fail("elst cut short");
    for (std::uint64_t i = 0; i < count; ++i) {
      d.edit_durations.push_back(be(*elst, 8 + i * entry, v1 ? 8 : 4));
    }
  }
  return d;
}

bool same_time(std::uint64_t value, std::uint32_t timescale, std::uint64_t end,
               std::uint32_t end_timescale) {
  // Fractions in lowest terms are equal exactly when their terms are.
  const auto lowest = [](std::uint64_t n, std::uint64_t d) {
    const std::uint64_t g = std::gcd(n, d);
    return std::pair{n / g, d / g};
  };
  // 1001 at 30000 and 2002 at 60000 both reduce to 1001/30000 and match; a zero value reduces to
  // 0/1, so zero matches zero in any scale, and a zero time scale never matches.
  return timescale != 0 && end_timescale != 0 &&
         lowest(value, timescale) == lowest(end, end_timescale);
}

}  // namespace velquist::test
