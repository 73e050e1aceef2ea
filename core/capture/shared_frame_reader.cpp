/*
 * Turns a sender's shared texture into one CPU frame per call, keeping state in SharedFrameReader
 * between calls. Each call rereads the sender's announced info and reopens the texture when that
 * info changed. It then checks the texture's real format, size and sample count against the
 * announcement, reuses or rebuilds the staging buffer, and reads the rows into it. Last, it copies
 * the wanted top-left area out as bottom-up pixels. The first call passes no size and gets even
 * sides; later calls pass that size so every frame matches it.
 */
#include "core/capture/shared_frame_reader.h"

#include <fmt/format.h>

#include "core/diagnostics/diag_log.h"
#include "core/capture/frame_pixels.h"

namespace velquist {
namespace {

// Largest side accepted for the real texture, in pixels; the same bound applies to announced sizes
// in decode_sender_info.
constexpr std::uint32_t kMaxSide = 16384;

}  // namespace

TextureFormatClass texture_format_class(std::uint32_t format) {
  // Format 0 passes here as BGRA so an announcement without a format is accepted; the texture's
  // own format is still checked later and may not be 0.
  switch (format) {
    case 0:
    case 87:
    case 90:
    case 91:
      return TextureFormatClass::Bgra;
    case 28:
    case 29:
      return TextureFormatClass::Rgba;
    default:
      return TextureFormatClass::Unsupported;
  }
}

Result<SharedFrame> read_shared_frame(SharedFrameReader& reader,
                                      std::optional<FrameSize> expected) {
  const auto info = read_sender_info(reader.sender_name);
  if (!info) {
    return fail(
        fmt::format("sender \"{}\" の情報を読めません（配信が止まった？）", reader.sender_name));
  }
  const TextureFormatClass announced = texture_format_class(info->format);
  if (announced == TextureFormatClass::Unsupported) {
    return fail(fmt::format("未対応の DXGI_FORMAT={}", info->format));
  }

  // Reopened on the first call and whenever any field of the announcement differs (handle, size or
  // format). The staging buffer is dropped with the old texture.
  if (!reader.shared_texture || reader.opened_info != info) {
    auto texture = SharedTexture::open(info->share_handle);
    if (!texture) {
      return fail(
          texture.error().context("共有テクスチャを開けません（GPU が違うかもしれません）"));
    }
    log_line(fmt::format("[spout] 共有テクスチャを開きました: {}x{} DXGI_FORMAT={}", info->width,
                         info->height, info->format));
    reader.opened_info = info;
    reader.shared_texture = std::move(*texture);
    reader.staging.reset();
  }

  const auto desc = reader.shared_texture->describe();
  if (!desc) return fail(desc.error().context("Map に失敗"));
  const TextureFormatClass real = texture_format_class(desc->format);
  // The real format must be known and supported. When the announcement names a format, both must
  // fall in the same class: announced 87 with real 28 fails, since one is Bgra and the other Rgba.
  if (desc->format == 0 || real == TextureFormatClass::Unsupported ||
      (info->format != 0 && real != announced)) {
    return fail(fmt::format("共有テクスチャの形式が未対応か、申告と違います（申告 {} / 実体 {}）",
                            info->format, desc->format));
  }
  const auto side_ok = [](std::uint32_t side) { return side >= 1 && side <= kMaxSide; };
  // Multisampled textures are refused as well as sides outside 1 to 16384.
  if (!side_ok(desc->width) || !side_ok(desc->height) || desc->samples != 1) {
    return fail(
        fmt::format("共有テクスチャの大きさが不正です（{}x{}）", desc->width, desc->height));
  }
  if (!reader.details_logged) {
    log_line(fmt::format("[spout] テクスチャ実体: {}x{} format={} samples={}", desc->width,
                         desc->height, desc->format, desc->samples));
    reader.details_logged = true;
  }

  // Kept across frames and rebuilt empty only when the real size or format changes; read_rows
  // fills its bytes.
  if (!reader.staging || reader.staging->width != desc->width ||
      reader.staging->height != desc->height || reader.staging->format != desc->format) {
    reader.staging = StagingBuffer{
        .width = desc->width, .height = desc->height, .format = desc->format, .bytes = {}};
  }

  // Without expected, odd sides are rounded down: a 1281x721 texture gives 1280x720. With
  // expected, a texture that grew still yields the old top-left size; only one that shrank below
  // it fails.
  const FrameSize wanted = expected.value_or(FrameSize{desc->width & ~1u, desc->height & ~1u});
  if (wanted.width > desc->width || wanted.height > desc->height) {
    return fail(fmt::format("フレームの大きさが変わりました（{}x{} → {}x{}）", wanted.width,
                            wanted.height, desc->width, desc->height));
  }

  // The pitch is the sender's word: it is checked before a single row is read.
  const auto pitch_error = [&] {
    return fail(fmt::format("行のピッチがフレームの幅に足りません（pitch={}）", desc->row_pitch));
  };
  // Checked before reading so a pitch under width × 4 bytes never reaches the copy. The width is
  // widened to 64 bits so × 4 cannot wrap.
  if (desc->row_pitch < std::uint64_t{desc->width} * 4) return pitch_error();
  if (auto read = reader.shared_texture->read_rows(*desc, reader.staging->bytes); !read) {
    return fail(read.error().context("Map に失敗"));
  }
  auto pixels = copy_rows_bottom_up(reader.staging->bytes, desc->row_pitch,
                                    real == TextureFormatClass::Rgba, wanted.width, wanted.height);
  // A failed copy is reported with the same pitch message.
  if (!pixels) return pitch_error();
  return SharedFrame{.width = wanted.width, .height = wanted.height, .pixels = std::move(*pixels)};
}

}  // namespace velquist
