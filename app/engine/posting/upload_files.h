#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace velquist {

// The largest video file sent, main clip or selfie (12 MiB).
inline constexpr std::uintmax_t kMaxUploadVideoBytes = 12'582'912;

// A clip's files as the caller holds them; only read.
struct UploadFiles {
  std::filesystem::path video;
  std::filesystem::path poster;
  std::optional<std::filesystem::path> selfie_video;
  std::optional<std::filesystem::path> selfie_poster;
};

// What goes into the request. Every piece but `main` is left out when it cannot be made.
struct UploadParts {
  std::string main;                          // the main clip, unchanged
  std::optional<std::string> sub;            // the poster as a JPEG of at most 1920 px
  std::optional<std::string> selfie;         // the selfie clip, unchanged
  std::optional<std::string> selfie_poster;  // the selfie poster, like `sub`
  std::optional<std::string> poster_tint;    // "rrggbb,rrggbb,rrggbb,rrggbb"
};

// Reads the clips and re-encodes the posters. Only the main clip can fail it: missing,
// unreadable, or larger than `kMaxUploadVideoBytes` (message 60 with the size in whole MiB).
// Blocks on file input and on `clock` while a poster is retried; run it off the async workers.
Result<UploadParts> read_upload_files(const UploadFiles& files, Clock& clock);

}  // namespace velquist
