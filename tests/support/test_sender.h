#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"

namespace velquist::test {

struct TestSenderOptions {
  std::string name = "VRCSender1";
  std::uint32_t width = 1281;
  std::uint32_t height = 721;
  std::uint32_t announce_format = 87;  // what the info record says
  std::uint32_t real_format = 87;      // what the texture header says (87 BGRA or 28 RGBA)
  int fps = 30;
};

// A stand-in for the camera's sender: publishes its name, its info record and a texture, and
// paints a red 32x32 marker at the top-left over a grey picture with a moving green bar, `fps`
// times a second on a thread of its own. Every object it made is removed when it stops.
class TestSender {
 public:
  static Result<std::unique_ptr<TestSender>> start(TestSenderOptions options);
  ~TestSender();
  TestSender(const TestSender&) = delete;
  TestSender& operator=(const TestSender&) = delete;

  // Publishes a texture of the new size under a new handle, as a sender does.
  Result<void> resize(std::uint32_t width, std::uint32_t height);
  // Stops painting and removes the name, the info record and the texture. Idempotent.
  void stop();

  std::uint32_t share_handle() const;
  std::uint64_t frames_painted() const { return frames_.load(); }

 private:
  struct Texture;

  explicit TestSender(TestSenderOptions options);
  Result<std::unique_ptr<Texture>> make_texture(std::uint32_t width, std::uint32_t height);
  bool publish_info(const Texture& texture);
  void paint(Texture& texture);
  void run();

  TestSenderOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<Texture> texture_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::atomic<std::uint64_t> frames_{0};
  std::thread painter_;
};

}  // namespace velquist::test
