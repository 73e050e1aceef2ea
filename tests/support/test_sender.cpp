/*
 * Simulates a frame sender over POSIX shared memory. start creates a texture object, paints one
 * frame, writes the info record, stores the texture and registers the name, then starts a painter
 * thread that repaints at `fps`. Each texture is a shared object holding a header followed by
 * pixel rows; paint makes the header's sequence number odd while it writes the rows and even
 * afterwards. The mutex serialises the painter, resize and stop, and a Texture's destructor unmaps
 * and removes its object, so replacing or resetting texture_ removes the old one.
 */
#include "tests/support/test_sender.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/shared_frames/shared_memory.h"
#include "platform/shared_frames/shared_texture.h"
#include "tests/support/shared_objects.h"

namespace velquist::test {

struct TestSender::Texture {
  TextureDesc desc;
  std::uint32_t handle = 0;
  std::uint8_t* map = nullptr;
  std::size_t map_size = 0;

  ~Texture() {
    if (map != nullptr) ::munmap(map, map_size);
    remove_shared_object(texture_object_name(handle));
  }
};

namespace {

constexpr std::uint32_t kRgbaFormat = 28;

// Zero is skipped because share_handle reports 0 when there is no texture.
std::uint32_t new_handle() {
  static std::random_device random;
  std::uint32_t handle = 0;
  while (handle == 0) handle = random();
  return handle;
}

}  // namespace

TestSender::TestSender(TestSenderOptions options) : options_(std::move(options)) {}

Result<std::unique_ptr<TestSender>> TestSender::start(TestSenderOptions options) {
  // Built with new because the constructor is private to start.
  std::unique_ptr<TestSender> sender(new TestSender(std::move(options)));
  auto texture = sender->make_texture(sender->options_.width, sender->options_.height);
  if (!texture) return fail(texture.error());
  sender->paint(**texture);
  // On failure the returned error destroys the sender, and the local texture removes its shared
  // object.
  if (!sender->publish_info(**texture)) return fail("送信側の情報を書けません");
  sender->texture_ = std::move(*texture);
  if (!register_sender_name(sender->options_.name)) {
    sender->stop();
    return fail("送信側の名前を登録できません");
  }
  // The painter starts only after the texture is stored, so run never finds texture_ null.
  sender->painter_ = std::thread([s = sender.get()] { s->run(); });
  return sender;
}

TestSender::~TestSender() { stop(); }

Result<std::unique_ptr<TestSender::Texture>> TestSender::make_texture(std::uint32_t width,
                                                                      std::uint32_t height) {
  auto texture = std::make_unique<Texture>();
  texture->handle = new_handle();
  // row_pitch rounds width*4 up to a multiple of 256: width 1281 gives 5124, which rounds up to
  // 5376.
  texture->desc = {.width = width,
                   .height = height,
                   .format = options_.real_format,
                   .samples = 1,
                   .row_pitch = (width * 4 + 255) / 256 * 256};
  texture->map_size = kTextureHeaderSize + std::size_t{texture->desc.row_pitch} * height;
  const std::string path = shared_object_path(texture_object_name(texture->handle));
  // O_EXCL makes creation fail if an object with this handle already exists, instead of reusing
  // it.
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return fail("テクスチャを作れません");
  void* map = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(texture->map_size)) == 0) {
    map = ::mmap(nullptr, texture->map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (map == MAP_FAILED) return fail("テクスチャを作れません");
  texture->map = static_cast<std::uint8_t*>(map);
  // The header starts with sequence 0, so the first paint sets it to 1 and then to 2.
  const auto header = encode_texture_header(texture->desc, 0);
  std::memcpy(texture->map, header.data(), header.size());
  return texture;
}

bool TestSender::publish_info(const Texture& texture) {
  return write_shared_object(
      options_.name, sender_info_bytes(texture.handle, texture.desc.width, texture.desc.height,
                                       options_.announce_format));
}

void TestSender::paint(Texture& texture) {
  const TextureDesc& d = texture.desc;
  const bool rgba = d.format == kRgbaFormat;
  // Orders the channels for the texture's real format, with BGRA unless the format is the RGBA
  // value.
  auto pixel = [rgba](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return rgba ? std::array<std::uint8_t, 4>{r, g, b, 255}
                : std::array<std::uint8_t, 4>{b, g, r, 255};
  };
  const auto grey = pixel(64, 64, 64);
  const auto green = pixel(0, 200, 0);
  const auto red = pixel(255, 0, 0);
  // The bar moves 8 pixels per painted frame and wraps at the width: frame 200 at width 1281 puts
  // it at 1600 mod 1281 = 319.
  const std::uint32_t bar = static_cast<std::uint32_t>(frames_.load() * 8 % d.width);

  std::atomic_ref<std::uint64_t> seq(
      *reinterpret_cast<std::uint64_t*>(texture.map + kTextureSeqOffset));
  const std::uint64_t start = seq.load(std::memory_order_relaxed);
  seq.store(start + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::uint32_t y = 0; y < d.height; ++y) {
    std::uint8_t* row = texture.map + kTextureHeaderSize + std::size_t{y} * d.row_pitch;
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const bool in_marker = x < 32 && y < 32;
      const bool in_bar = x >= bar && x < bar + 16;
      std::memcpy(row + x * 4, (in_marker ? red : in_bar ? green : grey).data(), 4);
    }
  }
  // The release store publishes the written rows before the even sequence value.
  seq.store(start + 2, std::memory_order_release);
  ++frames_;
}

void TestSender::run() {
  const auto period = std::chrono::microseconds(1'000'000 / std::max(options_.fps, 1));
  auto next = std::chrono::steady_clock::now();
  // The lock is held while painting and released only inside wait_until, so resize and stop wait
  // for the current frame to finish.
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    paint(*texture_);
    // Each deadline advances from the previous one, not from now, so painting time does not lower
    // the rate; at fps 30 the period is 33333 µs.
    next += period;
    wake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

Result<void> TestSender::resize(std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(mutex_);
  // After stop, resize refuses to create objects that nothing would remove.
  if (stopped_) return fail("送信は止まっています");
  auto texture = make_texture(width, height);
  if (!texture) return fail(texture.error());
  paint(**texture);
  if (!publish_info(**texture)) return fail("送信側の情報を書けません");
  texture_ = std::move(*texture);  // the old object is removed with it
  return {};
}

void TestSender::stop() {
  {
    std::lock_guard lock(mutex_);
    // The stopped_ check makes a second call, including the one from the destructor, return at
    // once.
    if (stopped_) return;
    stopping_ = true;
    stopped_ = true;
  }
  wake_.notify_all();
  // The thread is not joinable when start failed before launching the painter.
  if (painter_.joinable()) painter_.join();
  unregister_sender_name(options_.name);
  remove_shared_object(options_.name);
  texture_.reset();
}

std::uint32_t TestSender::share_handle() const {
  std::lock_guard lock(mutex_);
  return texture_ != nullptr ? texture_->handle : 0;
}

}  // namespace velquist::test
