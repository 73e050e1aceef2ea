/*
 * Tests shared-object name rules, raw reads of POSIX shared memory and SharedTexture's header and
 * row reads. Each test creates a PrivateSharedPrefix so its objects get names of their own under
 * /dev/shm. Texture objects are built either by a TestSender or by write_texture, which writes an
 * encoded header followed by zero bytes. The tests then open a texture by handle, describe it and
 * read rows into a staging buffer. Objects are shrunk, mistyped or left with an odd sequence
 * counter to check which reads fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/shared_frames/shared_memory.h"
#include "platform/shared_frames/shared_texture.h"
#include "tests/support/shared_objects.h"
#include "tests/support/test_sender.h"

namespace velquist {
namespace {

using test::PrivateSharedPrefix;
using test::write_shared_object;

// Maps a shared name to its file under /dev/shm, so tests can plant, chown or truncate objects
// directly.
std::filesystem::path shm_file(std::string_view name) {
  return "/dev/shm" + shared_object_path(name);
}

TEST(SharedName, Validity) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"VRCSender1", true},
      {"a b~!", true},
      {std::string(255, 'x'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"/x", false},
      {"tab\there", false},
      {"del\x7f", false},
      {std::string(256, 'x'), false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_shared_name(c.name), c.valid) << c.name;
}

TEST(SharedName, PrefixAndTextureName) {
  PrivateSharedPrefix prefix;
  EXPECT_EQ(shared_object_path("VRCSender1"), "/" + prefix.prefix() + "VRCSender1");
  // The texture name is the handle as eight lowercase hex digits.
  EXPECT_EQ(texture_object_name(0xab), "spout-tex-000000ab");
}

TEST(ReadSharedMemory, ReadsOnlyCheckedObjectsOfEnoughSize) {
  PrivateSharedPrefix prefix;
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(write_shared_object("obj", bytes));
  // A read returns exactly the requested number of bytes from the object's start.
  EXPECT_EQ(read_shared_memory("obj", 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(read_shared_memory("obj", 6), bytes);
  // Asking for 7 bytes of a 6-byte object fails instead of returning a short result.
  EXPECT_FALSE(read_shared_memory("obj", 7));
  EXPECT_FALSE(read_shared_memory("missing", 1));

  // Without the prefix "." and ".." would open /dev/shm and /dev themselves.
  set_shared_name_prefix("");
  EXPECT_FALSE(read_shared_memory(".", 1));
  EXPECT_FALSE(read_shared_memory("..", 1));
  set_shared_name_prefix(prefix.prefix());

  // A directory, a FIFO or a symbolic link planted in /dev/shm is not an object.
  std::filesystem::create_directory(shm_file("dir"));
  // Only regular files count as objects.
  EXPECT_FALSE(read_shared_memory("dir", 1));
  ASSERT_EQ(::mkfifo(shm_file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_shared_memory("fifo", 1));
  std::filesystem::create_symlink(shm_file("obj"), shm_file("link"));
  EXPECT_FALSE(read_shared_memory("link", 1));
}

TEST(ReadSharedMemory, RefusesAnotherUsersObject) {
  // Changing an object's owner needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
  PrivateSharedPrefix prefix;
  ASSERT_TRUE(write_shared_object("theirs", std::vector<std::uint8_t>(16, 1)));
  ASSERT_EQ(::chown(shm_file("theirs").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(read_shared_memory("theirs", 16));
}

// Writes a texture object by hand: `header` followed by `pixel_bytes` zero bytes.
void write_texture(std::uint32_t handle, const TextureDesc& desc, std::size_t pixel_bytes,
                   std::uint64_t seq = 0) {
  // The header is encoded with the given sequence counter. The pixel area is zero-filled.
  const auto header = encode_texture_header(desc, seq);
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.resize(bytes.size() + pixel_bytes);
  ASSERT_TRUE(write_shared_object(texture_object_name(handle), bytes));
}

TEST(SharedTexture, ReadsTheSendersRows) {
  PrivateSharedPrefix prefix;
  auto sender = test::TestSender::start({.width = 40, .height = 36, .real_format = 28});
  ASSERT_TRUE(sender) << sender.error().full_text();
  auto texture = SharedTexture::open((*sender)->share_handle());
  ASSERT_TRUE(texture) << texture.error().full_text();
  const auto desc = texture->describe();
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->width, 40u);
  EXPECT_EQ(desc->height, 36u);
  EXPECT_EQ(desc->format, 28u);
  EXPECT_EQ(desc->samples, 1u);
  // A width of 40 at 4 bytes each needs 160 bytes, but the rows are padded to a pitch of 256.
  EXPECT_EQ(desc->row_pitch, 256u);
  std::vector<std::uint8_t> staging;
  ASSERT_TRUE(texture->read_rows(*desc, staging));
  // Staging holds whole rows including the padding: 256 × 36 bytes.
  ASSERT_EQ(staging.size(), 256u * 36);
  // Top-left is the red marker, in R, G, B, A order for format 28.
  EXPECT_EQ(staging[0], 255);
  EXPECT_EQ(staging[1], 0);
  EXPECT_EQ(staging[2], 0);
}

TEST(SharedTexture, RejectsBadHeadersAndShortObjects) {
  PrivateSharedPrefix prefix;
  const TextureDesc desc{.width = 4, .height = 2, .format = 87, .samples = 1, .row_pitch = 16};
  std::vector<std::uint8_t> staging;

  // The 100 zero bytes lack the header's magic value, so open fails.
  ASSERT_TRUE(write_shared_object(texture_object_name(1), std::vector<std::uint8_t>(100, 0)));
  EXPECT_FALSE(SharedTexture::open(1)) << "no magic";
  EXPECT_FALSE(SharedTexture::open(2)) << "no object";

  // Two rows at a pitch of 16 need 32 bytes. The object opens, but the row read fails.
  write_texture(3, desc, 31);  // one byte short of two rows
  auto short_texture = SharedTexture::open(3);
  ASSERT_TRUE(short_texture);
  EXPECT_FALSE(short_texture->read_rows(*short_texture->describe(), staging));

  // The pitch of 15 is under 4 bytes × width 4 = 16, so the read is refused even though 64 bytes
  // are present.
  write_texture(4, {.width = 4, .height = 2, .format = 87, .samples = 1, .row_pitch = 15}, 64);
  auto narrow = SharedTexture::open(4);
  ASSERT_TRUE(narrow);
  EXPECT_FALSE(narrow->read_rows(*narrow->describe(), staging)) << "pitch below 4 x width";

  // A torn copy is retried, then used: an odd counter does not make the read fail.
  write_texture(5, desc, 32, /*seq=*/7);
  auto busy = SharedTexture::open(5);
  ASSERT_TRUE(busy);
  // Even with the sequence counter left at 7, the read succeeds with 16 × 2 = 32 bytes.
  EXPECT_TRUE(busy->read_rows(*busy->describe(), staging));
  EXPECT_EQ(staging.size(), 32u);
}

TEST(SharedTexture, ObjectShrunkAfterOpeningFailsTheReadWithoutACrash) {
  PrivateSharedPrefix prefix;
  const TextureDesc desc{.width = 64, .height = 64, .format = 87, .samples = 1, .row_pitch = 256};
  write_texture(9, desc, 256 * 64);
  auto texture = SharedTexture::open(9);
  ASSERT_TRUE(texture);
  // Truncating the file after open leaves the handle's view larger than the object.
  ASSERT_EQ(::truncate(shm_file(texture_object_name(9)).c_str(), 1000), 0);
  std::vector<std::uint8_t> staging;
  // The read must notice the shrink and fail instead of touching memory past the end of the
  // mapping.
  EXPECT_FALSE(texture->read_rows(desc, staging));
}

}  // namespace
}  // namespace velquist
