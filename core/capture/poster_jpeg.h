#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.h"

namespace velquist {

// Writes the JPEG poster of a clip from a width x height frame buffer (packed BGRA rows stored
// bottom-up): baseline, quality 75, no chroma subsampling. Fails with
// "ポスターの画素数が合いません" when the buffer is short, else with the file's or the encoder's
// error as it is.
Result<void> write_poster_jpeg(const std::filesystem::path& path,
                               std::span<const std::uint8_t> frame, std::uint32_t width,
                               std::uint32_t height);

}  // namespace velquist
