/*
 * Tests reading frames from a shared-texture sender. The sender info and texture objects written
 * by the TestSender helper or by hand are read back through SharedFrameReader and
 * read_shared_frame. One test covers how announced and real format numbers map to supported pixel
 * classes and which pairs are refused. Others cover odd sizes rounded down, cropping when the
 * sender grows, and errors when it shrinks or stops. The last test checks that malformed texture
 * headers and short pixel data are turned into errors.
 */
#include "core/capture/shared_frame_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/shared_frames/shared_memory.h"
#include "platform/shared_frames/shared_texture.h"
#include "tests/support/shared_objects.h"
#include "tests/support/test_sender.h"

namespace velquist {
namespace {

using test::PrivateSharedPrefix;
using test::TestSender;
using test::TestSenderOptions;

// The B, G, R, A bytes of the picture's pixel (x, y), counted from the top-left, in a
// bottom-up frame.
std::array<std::uint8_t, 4> pixel_at(const SharedFrame& frame, std::uint32_t x, std::uint32_t y) {
  // Frames are bottom-up, so picture row y is stored at buffer row height - 1 - y.
  const std::size_t at = (std::size_t{frame.height - 1 - y} * frame.width + x) * 4;
  return {frame.pixels[at], frame.pixels[at + 1], frame.pixels[at + 2], frame.pixels[at + 3]};
}

// Opaque red in B, G, R, A byte order.
constexpr std::array<std::uint8_t, 4> kRed = {0, 0, 255, 255};

std::unique_ptr<TestSender> start_sender(TestSenderOptions options) {
  auto sender = TestSender::start(std::move(options));
  EXPECT_TRUE(sender) << sender.error().full_text();
  return sender ? std::move(*sender) : nullptr;
}

TEST(TextureFormatClass, Table) {
  for (const std::uint32_t f : {0u, 87u, 90u, 91u}) {
    // Format 0 is included here; the reading tests below accept announced 0 with a real format of
    // either class.
    EXPECT_EQ(texture_format_class(f), TextureFormatClass::Bgra) << f;
  }
  for (const std::uint32_t f : {28u, 29u}) {
    EXPECT_EQ(texture_format_class(f), TextureFormatClass::Rgba) << f;
  }
  for (const std::uint32_t f : {1u, 27u, 30u, 86u, 88u, 92u}) {
    EXPECT_EQ(texture_format_class(f), TextureFormatClass::Unsupported) << f;
  }
}

TEST(ReadSharedFrame, OddSizeRoundsDownAndTheMarkerStaysRedInBothClasses) {
  PrivateSharedPrefix prefix;
  const struct {
    std::uint32_t announced;
    std::uint32_t real;
  } cases[] = {{87, 87}, {28, 28}, {0, 28}, {0, 87}, {91, 87}, {29, 28}};
  for (const auto& c : cases) {
    auto sender = start_sender({.announce_format = c.announced, .real_format = c.real});
    ASSERT_TRUE(sender);
    SharedFrameReader reader("VRCSender1");
    const auto frame = read_shared_frame(reader, std::nullopt);
    ASSERT_TRUE(frame) << frame.error().full_text();
    // The sender's default size yields a 1280x720 frame, per the test name after rounding down an
    // odd size.
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    ASSERT_EQ(frame->pixels.size(), 1280u * 720 * 4);
    EXPECT_EQ(pixel_at(*frame, 0, 0), kRed) << c.announced << "/" << c.real;
    EXPECT_EQ(pixel_at(*frame, 31, 31), kRed);
    // The red marker is a 32x32 square at the top-left: (31, 31) is inside it, (32, 32) is not.
    EXPECT_NE(pixel_at(*frame, 32, 32), kRed);
  }
}

TEST(ReadSharedFrame, FormatErrors) {
  PrivateSharedPrefix prefix;
  const struct {
    std::uint32_t announced;
    std::uint32_t real;
    std::string error;
  } cases[] = {
      {87, 28, "共有テクスチャの形式が未対応か、申告と違います（申告 87 / 実体 28）"},
      {28, 87, "共有テクスチャの形式が未対応か、申告と違います（申告 28 / 実体 87）"},
      {0, 0, "共有テクスチャの形式が未対応か、申告と違います（申告 0 / 実体 0）"},
      {87, 2, "共有テクスチャの形式が未対応か、申告と違います（申告 87 / 実体 2）"},
      {2, 87, "未対応の DXGI_FORMAT=2"},
  };
  for (const auto& c : cases) {
    auto sender = start_sender(
        {.width = 64, .height = 64, .announce_format = c.announced, .real_format = c.real});
    ASSERT_TRUE(sender);
    SharedFrameReader reader("VRCSender1");
    const auto frame = read_shared_frame(reader, std::nullopt);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().full_text(), c.error);
  }
}

TEST(ReadSharedFrame, FollowsTheSenderThroughResizesAndNoticesItStopping) {
  PrivateSharedPrefix prefix;
  auto sender = start_sender({.width = 640, .height = 360});
  ASSERT_TRUE(sender);
  SharedFrameReader reader("VRCSender1");
  // Passing the first size pins every later read to 640x360, whatever the sender does afterwards.
  const FrameSize first{640, 360};
  ASSERT_TRUE(read_shared_frame(reader, first));

  // Larger: the top-left part of the first size is cut out of the new texture.
  ASSERT_TRUE(sender->resize(800, 600));
  auto frame = read_shared_frame(reader, first);
  ASSERT_TRUE(frame) << frame.error().full_text();
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 360u);
  EXPECT_EQ(pixel_at(*frame, 0, 0), kRed);
  // opened_info follows the sender's new texture even though the returned frame keeps the first
  // size.
  EXPECT_EQ(reader.opened_info->width, 800u);

  ASSERT_TRUE(sender->resize(320, 240));
  frame = read_shared_frame(reader, first);
  ASSERT_FALSE(frame);
  // A texture smaller than the pinned size cannot be cropped, so the read fails and names both
  // sizes.
  EXPECT_EQ(frame.error().full_text(), "フレームの大きさが変わりました（640x360 → 320x240）");

  sender->stop();
  frame = read_shared_frame(reader, first);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().full_text(),
            "sender \"VRCSender1\" の情報を読めません（配信が止まった？）");
}

// A sender made by hand, for headers no well-behaved sender writes; it announces 64x64.
void publish(std::uint32_t handle, const TextureDesc& desc, std::size_t pixel_bytes) {
  // Every call rewrites the sender info with a new handle, so the next read opens that handle's
  // texture.
  ASSERT_TRUE(test::write_shared_object("VRCSender1", test::sender_info_bytes(handle, 64, 64, 87)));
  const auto header = encode_texture_header(desc, 0);
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  // The pixel area after the header is left zeroed; only its length matters for these cases.
  bytes.resize(bytes.size() + pixel_bytes);
  ASSERT_TRUE(test::write_shared_object(texture_object_name(handle), bytes));
}

TEST(ReadSharedFrame, BadTexturesAreErrors) {
  PrivateSharedPrefix prefix;
  const auto read = [] {
    SharedFrameReader reader("VRCSender1");
    auto frame = read_shared_frame(reader, std::nullopt);
    return frame ? std::string("ok") : frame.error().full_text();
  };

  // Handle 77 has no texture object at all, so opening the texture fails.
  ASSERT_TRUE(test::write_shared_object("VRCSender1", test::sender_info_bytes(77, 64, 64, 87)));
  EXPECT_TRUE(read().starts_with("共有テクスチャを開けません（GPU が違うかもしれません）: "));

  // A texture with 2 samples is refused with the size error even though 64x64 itself is fine.
  publish(1, {.width = 64, .height = 64, .format = 87, .samples = 2, .row_pitch = 256}, 256 * 64);
  EXPECT_EQ(read(), "共有テクスチャの大きさが不正です（64x64）");
  // A width of 16385 is refused as an invalid size.
  publish(2, {.width = 16385, .height = 4, .format = 87, .samples = 1, .row_pitch = 65540}, 0);
  EXPECT_EQ(read(), "共有テクスチャの大きさが不正です（16385x4）");
  // 64 pixels need 256 bytes per row, so a pitch of 200 is too small.
  publish(3, {.width = 64, .height = 64, .format = 87, .samples = 1, .row_pitch = 200}, 200 * 64);
  EXPECT_EQ(read(), "行のピッチがフレームの幅に足りません（pitch=200）");
  // A correct header with only 63 rows of data makes the mapping fail.
  publish(4, {.width = 64, .height = 64, .format = 87, .samples = 1, .row_pitch = 256}, 256 * 63);
  EXPECT_TRUE(read().starts_with("Map に失敗: ")) << read();
  // The same header with all 64 rows reads successfully, so the earlier failures come from the
  // header or the data length alone.
  publish(5, {.width = 64, .height = 64, .format = 87, .samples = 1, .row_pitch = 256}, 256 * 64);
  EXPECT_EQ(read(), "ok");
}

}  // namespace
}  // namespace velquist
