#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/capture/frame_pixels.h"
#include "core/capture/spout_senders.h"
#include "platform/shared_frames/shared_texture.h"

namespace velquist {

enum class TextureFormatClass { Bgra, Rgba, Unsupported };

// BGRA for 87, 90, 91 and 0 (unknown), RGBA for 28 and 29, otherwise unsupported.
TextureFormatClass texture_format_class(std::uint32_t format);

// The CPU copy of the texture the frames are read into, kept between frames.
struct StagingBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads frames of one sender, owned by the selfie thread.
struct SharedFrameReader {
  explicit SharedFrameReader(std::string name) : sender_name(std::move(name)) {}

  std::string sender_name;
  std::optional<SenderInfo> opened_info;
  std::optional<SharedTexture> shared_texture;
  std::optional<StagingBuffer> staging;
  bool details_logged = false;
};

// A frame: packed BGRA, rows stored bottom-up.
struct SharedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameBuffer pixels;
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The top-left `expected` part of the sender's current picture; without `expected`, the whole
// picture rounded down to even sides.
Result<SharedFrame> read_shared_frame(SharedFrameReader& reader, std::optional<FrameSize> expected);

}  // namespace velquist
