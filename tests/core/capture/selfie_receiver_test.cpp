/*
 * Tests record_selfie, which waits for a shared-frame sender, then opens an encoder and writes a
 * poster before reporting readiness. It then waits for a start instant and records frames on a 33
 * ms grid for the requested duration. A helper runs the recorder on its own thread and exchanges a
 * ready message and a start message with it over two one-shot channels. Most tests inject a fake
 * clock and a fake encoder that logs sizes, timestamps and pixels. The last test uses a sender
 * process, real time and the real encoder.
 */
#include "core/capture/selfie_receiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/shared_frames/shared_memory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spout_sender_process.h"
#include "tests/support/shared_objects.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_sender.h"
#include "tests/support/video_probe.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::PrivateSharedPrefix;
using test::TestSender;

// What a fake encoder was given.
struct EncoderLog {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Timestamps are in 100 ns units, as passed to write_bottom_up.
  std::vector<std::int64_t> timestamps;
  std::vector<std::vector<std::uint8_t>> frames;
  // Set only by finish(), so a recording that ends in an error leaves it false.
  bool finished = false;
};

class FakeEncoder final : public VideoEncoder {
 public:
  explicit FakeEncoder(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
  // Fails on purpose, so any use of top-down writes by the recorder makes the test fail.
  Result<void> write_top_down(std::span<const std::uint8_t>, std::size_t, std::int64_t) override {
    return fail("not used");
  }
  Result<void> write_bottom_up(std::span<const std::uint8_t> pixels,
                               std::int64_t time_100ns) override {
    log_->frames.emplace_back(pixels.begin(), pixels.end());
    log_->timestamps.push_back(time_100ns);
    return {};
  }
  Result<void> finish() override {
    log_->finished = true;
    return {};
  }
  void discard() noexcept override {}

 private:
  std::shared_ptr<EncoderLog> log_;
};

// One receiver on a thread of its own, driven from the test like capture_with_selfie does.
class Receiver {
 public:
  Receiver(const SelfieReceiverEnv& env, std::chrono::milliseconds duration = 3000ms) {
    // The ready channel carries from the recorder to the test, and the start channel from the test
    // to the recorder.
    auto [ready_tx, ready_rx] = make_one_shot<SelfieReady>();
    auto [start_tx, start_rx] = make_one_shot<SelfieStartInstant>();
    ready_ = std::move(ready_rx);
    start_ = std::move(start_tx);
    dir_ = test::make_temp_dir("selfie");
    SelfieJob job{.ready = std::move(ready_tx),
                  .start = std::move(start_rx),
                  .video_path = dir_ / "clip-1-selfie.mp4",
                  .poster_path = dir_ / "clip-1-selfie.jpg",
                  .recording_duration = duration};
    // record_selfie runs asynchronously. result() blocks on the future until the recording ends or
    // fails.
    result_ = std::async(std::launch::async, [job = std::move(job), env]() mutable {
      return record_selfie(std::move(job), env);
    });
  }

  // Blocks until the recorder sends its ready message. Returns empty if the recorder drops the
  // channel unsent.
  std::optional<SelfieReady> ready() { return ready_->receive(); }
  void start(SelfieStartInstant instant) { start_->send(instant); }
  // Destroying the sender without sending tells the recorder that no start instant will come.
  void close_start() { start_.reset(); }
  Result<SelfiePaths> result() { return result_.get(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::optional<OneShotReceiver<SelfieReady>> ready_;
  std::optional<OneShotSender<SelfieStartInstant>> start_;
  std::filesystem::path dir_;
  std::future<Result<SelfiePaths>> result_;
};

class SelfieReceiverTest : public testing::Test {
 protected:
  SelfieReceiverEnv fake_env() {
    // The encoder factory writes the requested size into the shared log before handing out a
    // FakeEncoder over the same log.
    return {.clock = &clock_,
            .open_encoder = [log = log_](const std::filesystem::path&, std::uint32_t w,
                                         std::uint32_t h) -> Result<std::unique_ptr<VideoEncoder>> {
              log->width = w;
              log->height = h;
              return std::make_unique<FakeEncoder>(log);
            }};
  }

  std::unique_ptr<TestSender> start_sender(test::TestSenderOptions options = {}) {
    auto sender = TestSender::start(std::move(options));
    EXPECT_TRUE(sender) << sender.error().full_text();
    return sender ? std::move(*sender) : nullptr;
  }

  // Held for the fixture's whole lifetime, so every test's senders and shared objects live under
  // one private prefix.
  PrivateSharedPrefix prefix_;
  FakeClock clock_;
  std::shared_ptr<EncoderLog> log_ = std::make_shared<EncoderLog>();
};

TEST_F(SelfieReceiverTest, RecordsOnA33MillisecondGridFromTheStartInstant) {
  // The odd 65x49 size shows the encoder is opened at the even size 64x48.
  auto sender = start_sender({.width = 65, .height = 49});
  Receiver receiver(fake_env());
  const auto ready = receiver.ready();
  ASSERT_TRUE(ready);
  ASSERT_FALSE(ready->error) << *ready->error;
  // The poster is already on disk when readiness is reported, before any start instant.
  EXPECT_TRUE(std::filesystem::exists(receiver.dir() / "clip-1-selfie.jpg"));
  receiver.start(clock_.steady_now());
  const auto result = receiver.result();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->video, receiver.dir() / "clip-1-selfie.mp4");
  EXPECT_EQ(result->poster, receiver.dir() / "clip-1-selfie.jpg");

  EXPECT_EQ(log_->width, 64u);
  EXPECT_EQ(log_->height, 48u);
  // Frames at 0, 33, ..., 3003 ms: the loop leaves at the first check 3 s after the start.
  ASSERT_EQ(log_->timestamps.size(), 92u);
  for (std::size_t i = 0; i < log_->timestamps.size(); ++i) {
    // Frame i is stamped i * 33 ms, which is i * 330,000 in 100 ns units.
    EXPECT_EQ(log_->timestamps[i], static_cast<std::int64_t>(i) * 330'000);
  }
  EXPECT_TRUE(log_->finished);
}

// A busy machine wakes the receiver 600 ms after the start instant: its first frame still
// stands from the start on, so the clip covers the whole 3 s; the later frames keep their times.
TEST_F(SelfieReceiverTest, AFirstFrameReadLateStandsFromTheStartInstant) {
  auto sender = start_sender({.width = 64, .height = 48});
  Receiver receiver(fake_env());
  const auto ready = receiver.ready();
  ASSERT_TRUE(ready);
  ASSERT_FALSE(ready->error) << *ready->error;
  // The start instant is 600 ms in the past, so the grid points from 33 ms to 600 ms are already
  // behind the clock.
  receiver.start(clock_.steady_now() - 600ms);
  const auto result = receiver.result();
  ASSERT_TRUE(result) << result.error().full_text();

  // Frames at 0, then 633, 666, ..., 3009 ms.
  ASSERT_EQ(log_->timestamps.size(), 74u);
  EXPECT_EQ(log_->timestamps.front(), 0);
  for (std::size_t i = 1; i < log_->timestamps.size(); ++i) {
    // Frame 1 is 6,000,000 + 330,000 = 633 ms. Frame 73 is 6,000,000 + 24,090,000 = 3009 ms, which
    // gives 74 frames.
    EXPECT_EQ(log_->timestamps[i], 6'000'000 + static_cast<std::int64_t>(i) * 330'000);
  }
}

TEST_F(SelfieReceiverTest, AShrunkSenderRepeatsTheLastGoodFrame) {
  auto sender = start_sender({.width = 64, .height = 48});
  // The fake clock shrinks the sender at 2500 ms. Frame 75 is at 2475 ms and frame 76 at 2508 ms.
  clock_.at(2500ms, [&] { ASSERT_TRUE(sender->resize(32, 32)); });
  Receiver receiver(fake_env());
  ASSERT_TRUE(receiver.ready());
  // stderr is captured from before the start, so the summary line and the failure messages can be
  // counted.
  testing::internal::CaptureStderr();
  receiver.start(clock_.steady_now());
  const auto result = receiver.result();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().full_text();

  // The frames at 2508 ms and later (16 of them) fail and repeat the frame of 2475 ms.
  ASSERT_EQ(log_->frames.size(), 92u);
  // Frames 76 to 91 are copies of frame 75, so a failed read repeats the last good frame.
  for (std::size_t i = 76; i < 92; ++i) EXPECT_EQ(log_->frames[i], log_->frames[75]) << i;
  EXPECT_NE(log.find("[spout] 完了: 92 フレーム（取得失敗 16 回）"), std::string::npos) << log;
  const std::string failure =
      "[spout] フレーム取得に失敗（直前のフレームを使います）: "
      "フレームの大きさが変わりました（64x48 → 32x32）";
  std::size_t logged = 0;
  // Each search restarts one byte past the previous hit, so every occurrence is counted once.
  for (auto at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, 3u) << "only the first three failures are logged";
}

TEST_F(SelfieReceiverTest, ASenderThatStopsEndsTheRecordingAfter30FailuresInARow) {
  auto sender = start_sender({.width = 64, .height = 48});
  // The sender stops at 1000 ms. The last good frame is at 30 * 33 = 990 ms.
  clock_.at(1000ms, [&] { sender->stop(); });
  Receiver receiver(fake_env());
  ASSERT_TRUE(receiver.ready());
  receiver.start(clock_.steady_now());
  const auto result = receiver.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "Spout のフレームが取れなくなりました: sender \"VRCSender1\" "
            "の情報を読めません（配信が止まった？）");
  // 31 good frames (0..990 ms), then 29 repeats before the 30th failure ends it.
  EXPECT_EQ(log_->frames.size(), 31u + 29u);
  // A failed recording never calls finish on the encoder.
  EXPECT_FALSE(log_->finished);
}

TEST_F(SelfieReceiverTest, NoSenderSendsTheErrorOnTheReadyChannel) {
  Receiver receiver(fake_env());
  const auto ready = receiver.ready();
  ASSERT_TRUE(ready && ready->error);
  EXPECT_EQ(*ready->error,
            "Spout の sender が 3 秒以内に見つかりませんでした（一覧: []）。VRChat の OSC "
            "が有効で、カメラが開いているか確認してください");
  // The 3 s wait for a sender runs on the injected clock, so the fake clock advances by exactly
  // 3000 ms and no real time passes.
  EXPECT_EQ(clock_.elapsed(), 3000ms);
  const auto result = receiver.result();
  ASSERT_FALSE(result);
  // The error sent on the ready channel is also the recorder's final result.
  EXPECT_EQ(result.error().full_text(), *ready->error);
}

TEST_F(SelfieReceiverTest, PlantedFifosAreNoSender) {
  // Another local user can make the list and the sender's name FIFOs; opening either must
  // not wait for a writer.
  for (const char* name : {"SpoutSenderNames", "VRCSender1"}) {
    // FIFOs are created directly in /dev/shm under the names the recorder looks up, including this
    // test's private prefix.
    const std::string path = "/dev/shm" + shared_object_path(name);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  }
  Receiver receiver(fake_env());
  const auto ready = receiver.ready();
  ASSERT_TRUE(ready && ready->error);
  EXPECT_TRUE(ready->error->starts_with("Spout の sender が 3 秒以内に見つかりませんでした"));
  // A planted FIFO counts as a missing sender, so the recorder reports the same not-found error
  // and ends in failure.
  EXPECT_FALSE(receiver.result());
}

TEST_F(SelfieReceiverTest, AStartChannelClosedUnsentEndsTheReceiver) {
  auto sender = start_sender({.width = 64, .height = 48});
  Receiver receiver(fake_env());
  ASSERT_TRUE(receiver.ready());
  // Closing the start channel after ready, without sending, makes the recorder give up with an
  // error.
  receiver.close_start();
  const auto result = receiver.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "録画の開始合図が来ませんでした");
}

TEST_F(SelfieReceiverTest, SetUpAndResultErrors) {
  auto sender = start_sender({.width = 64, .height = 48});
  {
    auto env = fake_env();
    // An encoder that cannot be opened is reported on the ready channel, with a prefix added to
    // its message.
    env.open_encoder = [](const std::filesystem::path&, std::uint32_t,
                          std::uint32_t) -> Result<std::unique_ptr<VideoEncoder>> {
      return fail("x264 がありません");
    };
    Receiver receiver(env);
    const auto ready = receiver.ready();
    ASSERT_TRUE(ready && ready->error);
    EXPECT_EQ(*ready->error, "エンコーダーを作れません: x264 がありません");
  }
  {
    // With 50 ms to record, frames land at 0, 33 and 66 ms. That is 3 frames, which the recorder
    // rejects as too few.
    Receiver receiver(fake_env(), 50ms);
    ASSERT_TRUE(receiver.ready());
    receiver.start(clock_.steady_now());
    const auto result = receiver.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "自撮りのフレーム数が少なすぎます（3）");
  }
}

// The real thing: a sender process, real time, the real encoder.
TEST_F(SelfieReceiverTest, RecordsAThreeSecondMp4WithItsPosterFromASenderProcess) {
  // The sender process advertises an odd 1281x721 size and the same format number in its
  // announcement and its texture.
  test::FakeSpoutSenderProcess sender(
      {"--size", "1281x721", "--announce-format", "28", "--real-format", "28"});
  ASSERT_TRUE(sender.ready());
  // The empty environment leaves the clock and encoder factory unset, as opposed to the fakes the
  // other tests inject.
  Receiver receiver({});
  const auto ready = receiver.ready();
  ASSERT_TRUE(ready && !ready->error) << ready->error.value_or("");
  receiver.start(std::chrono::steady_clock::now());
  const auto result = receiver.result();
  ASSERT_TRUE(result) << result.error().full_text();

  const auto probe = test::probe_video(result->video);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codec_name, "h264");
  // The odd sender size is rounded down to 1280x720 in the encoded clip.
  EXPECT_EQ(probe->width, 1280);
  EXPECT_EQ(probe->height, 720);
  // A moving picture, not a still: a busy machine ticks the loop less often than its pace of 90
  // frames in 3 s, and only the clip's shape is this test's concern.
  EXPECT_GT(probe->frames, 1);
  EXPECT_GE(probe->duration, 2.5);
  EXPECT_LT(probe->duration, 5.0);
  const auto rgb = test::decode_frame_rgb(result->video, 0);
  ASSERT_EQ(rgb.size(), 1280u * 720 * 3);
  // Pixel (16, 16) of the first decoded frame, in top-down RGB, must fall inside the red marker.
  const std::size_t inside_marker = (16 * 1280 + 16) * 3;
  EXPECT_GT(rgb[inside_marker], 200) << "red";
  EXPECT_LT(rgb[inside_marker + 2], 60) << "blue";
  EXPECT_GT(std::filesystem::file_size(result->poster), 0u);
}

}  // namespace
}  // namespace velquist
