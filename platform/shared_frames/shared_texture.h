#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "platform/shared_frames/shared_memory.h"

namespace velquist {

// The pixel buffer a sender publishes under its share handle: a 64-byte header, then `height`
// rows top-down of `row_pitch` bytes each. All fields little-endian:
//   0 magic "SPTX", 4 version (1), 8 width, 12 height, 16 format (DXGI number), 20 samples,
//   24 row_pitch, 28 reserved, 32 seq (u64, odd while the sender writes the rows), 40.. zero.
// A new size or format is published as a new object under a new handle.
inline constexpr std::size_t kTextureHeaderSize = 64;
inline constexpr std::size_t kTextureSeqOffset = 32;
inline constexpr std::uint32_t kTextureVersion = 1;

struct TextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t samples = 0;
  std::uint32_t row_pitch = 0;
};

// The header bytes of `desc` with the sequence counter `seq`.
std::array<std::uint8_t, kTextureHeaderSize> encode_texture_header(const TextureDesc& desc,
                                                                   std::uint64_t seq);

// An opened pixel buffer, read with pread only: a writer that shrinks or removes the object
// makes a read fail, never the reader crash.
class SharedTexture {
 public:
  // Opens the object of `share_handle` and checks that it carries a texture header.
  static Result<SharedTexture> open(std::uint32_t share_handle);

  // The header as it is now.
  Result<TextureDesc> describe() const;

  // Reads the `desc.height` rows into `staging` (resized to row_pitch x height bytes). The
  // sizes are checked against the object first. A copy that raced with the writer is retried
  // twice, then kept: a torn frame is better than a missing one.
  Result<void> read_rows(const TextureDesc& desc, std::vector<std::uint8_t>& staging) const;

 private:
  explicit SharedTexture(SharedObject object) : object_(std::move(object)) {}
  Result<std::uint64_t> read_seq() const;

  SharedObject object_;
};

}  // namespace velquist
