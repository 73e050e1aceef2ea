/*
 * Encodes the texture header, checks it when a buffer is opened, and copies a sender's rows out of
 * its shared object. read_rows checks the desc it is given against the object's current size,
 * because the writer may resize the object between calls. The row copy is bracketed by two reads
 * of the sequence counter, so that a copy overlapping a write can be noticed and retried.
 */
#include "platform/shared_frames/shared_texture.h"

#include <cstring>
#include <exception>
#include <utility>

namespace velquist {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'S', 'P', 'T', 'X'};

std::uint32_t load_u32(const std::uint8_t* p) {
  // Little-endian: the bytes 01 00 00 00 load as 1.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_u32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, kTextureHeaderSize> encode_texture_header(const TextureDesc& desc,
                                                                   std::uint64_t seq) {
  std::array<std::uint8_t, kTextureHeaderSize> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  store_u32(&header[4], kTextureVersion);
  store_u32(&header[8], desc.width);
  store_u32(&header[12], desc.height);
  store_u32(&header[16], desc.format);
  store_u32(&header[20], desc.samples);
  store_u32(&header[24], desc.row_pitch);
  // The 64-bit counter is stored as two little-endian halves at 32 and 36, and read_seq joins them
  // the same way.
  store_u32(&header[kTextureSeqOffset], static_cast<std::uint32_t>(seq));
  store_u32(&header[kTextureSeqOffset + 4], static_cast<std::uint32_t>(seq >> 32));
  return header;
}

Result<SharedTexture> SharedTexture::open(std::uint32_t share_handle) {
  auto object = SharedObject::open(texture_object_name(share_handle));
  if (!object) return fail(object.error());
  SharedTexture texture(std::move(*object));
  // Only describe's magic and version checks matter here; the parsed fields are dropped.
  if (auto desc = texture.describe(); !desc) return fail(desc.error());
  return texture;
}

Result<TextureDesc> SharedTexture::describe() const {
  std::array<std::uint8_t, kTextureHeaderSize> header{};
  if (auto read = object_.read_at(0, header); !read) return fail(read.error());
  if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0 ||
      load_u32(&header[4]) != kTextureVersion) {
    return fail("共有テクスチャのヘッダーが不正です");
  }
  return TextureDesc{.width = load_u32(&header[8]),
                     .height = load_u32(&header[12]),
                     .format = load_u32(&header[16]),
                     .samples = load_u32(&header[20]),
                     .row_pitch = load_u32(&header[24])};
}

Result<std::uint64_t> SharedTexture::read_seq() const {
  std::array<std::uint8_t, 8> bytes{};
  if (auto read = object_.read_at(kTextureSeqOffset, bytes); !read) return fail(read.error());
  return static_cast<std::uint64_t>(load_u32(&bytes[0])) |
         static_cast<std::uint64_t>(load_u32(&bytes[4])) << 32;
}

Result<void> SharedTexture::read_rows(const TextureDesc& desc,
                                      std::vector<std::uint8_t>& staging) const {
  // Both factors are 32-bit, so the product fits in 64 bits.
  const std::uint64_t bytes = std::uint64_t{desc.row_pitch} * desc.height;
  // Each row needs at least 4 bytes per pixel, so a width of 1920 needs a pitch of at least 7680.
  if (desc.row_pitch < std::uint64_t{desc.width} * 4) {
    return fail("共有テクスチャの行のピッチが幅に足りません");
  }
  const auto size = object_.size();
  if (!size) return fail(size.error());
  // The first test keeps the subtraction from wrapping around when the object is shorter than its
  // header.
  if (*size < kTextureHeaderSize || *size - kTextureHeaderSize < bytes) {
    return fail("共有テクスチャがヘッダーの大きさより小さいです");
  }
  try {
    staging.resize(bytes);
  } catch (const std::exception&) {  // bad_alloc or length_error for an absurd pitch
    return fail("共有テクスチャを読む場所を確保できません");
  }
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto before = read_seq();
    if (!before) return fail(before.error());
    if (auto read = object_.read_at(kTextureHeaderSize, staging); !read) return fail(read.error());
    const auto after = read_seq();
    if (!after) return fail(after.error());
    // A copy counts as stable when the counter is even (no write in progress) and unchanged across
    // the copy: a counter of 6 before and 6 after stops the loop, while 7 before retries. After
    // three failed attempts the last copy stays and success is returned.
    if (*before % 2 == 0 && *before == *after) break;
  }
  return {};
}

}  // namespace velquist
