#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/error.h"

namespace velquist {

// Every clip is H.264 in an MP4 file with no audio, square pixels, at these rates.
inline constexpr std::int64_t kVideoBitRate = 2'500'000;
inline constexpr int kVideoFrameRate = 30;

// One MP4 file being written. Frames are BGRA, 4 bytes per pixel (the alpha byte is ignored), of
// exactly the size the encoder was opened with. Timestamps are 100-ns units from any origin; the
// encoder makes them relative to the first frame written, which gets 0. The pixels are converted
// during the call, so the caller's buffer is free again when it returns; the encoding itself runs
// on a thread of the encoder's own, and a failure there is returned by the next call.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // Rows top-down, `pitch` bytes apart (a captured frame as it lies in memory).
  virtual Result<void> write_top_down(std::span<const std::uint8_t> pixels, std::size_t pitch,
                                      std::int64_t time_100ns) = 0;
  // Packed rows stored bottom-up (the frame buffer layout of the recorder).
  virtual Result<void> write_bottom_up(std::span<const std::uint8_t> pixels,
                                       std::int64_t time_100ns) = 0;
  // Ends the input, waits until every frame is encoded and the file completed and closed, and
  // returns the first error of the whole encoding.
  virtual Result<void> finish() = 0;
  // The same with every error ignored; a file that cannot be completed, or that received no
  // frame, is deleted.
  virtual void discard() noexcept = 0;
};

// The colour conversion and the storage of the first converted frames for one size, made ready
// before the encoder opens (while a capture starts), so the first frame does not pay for the
// converter's set-up and threads or for fresh pages. Made on any thread, used on another.
class PreparedConversion;
struct PreparedConversionFree {
  void operator()(PreparedConversion* prepared) const noexcept;
};
using PreparedConversionPtr = std::unique_ptr<PreparedConversion, PreparedConversionFree>;

// Null when the conversion cannot be set up (the encoder then sets it up itself).
PreparedConversionPtr prepare_conversion(std::uint32_t width, std::uint32_t height);

// Creates (or truncates) `path` and opens an encoder for width x height pixels, both even and
// non-zero. The destructor discards an encoder that was not finished.
Result<std::unique_ptr<VideoEncoder>> open_video_encoder(const std::filesystem::path& path,
                                                         std::uint32_t width, std::uint32_t height);
// The same, taking over `prepared` when it was made for that size (and discarding it otherwise).
Result<std::unique_ptr<VideoEncoder>> open_prepared_video_encoder(
    const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
    PreparedConversionPtr prepared);

}  // namespace velquist
