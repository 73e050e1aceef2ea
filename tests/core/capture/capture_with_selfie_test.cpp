/*
 * Unit tests for capture_with_selfie in which every outside effect goes through
 * SelfieCaptureServices. OSC sends are recorded into sent_, and one chosen text can be made to
 * fail. The window clip only builds paths or fails on demand, the selfie receiver is one of the
 * Receivers functions, and the sender-list check returns sender_list_. The receiver and
 * capture_with_selfie talk through the job's ready and start channels: the receiver reports ready
 * or an error text, then waits for a start instant. The cases cover the OSC order, the no-sender
 * path, receiver failures before and after ready, a receiver slower than ready_wait, a failed main
 * clip and a folder that cannot be made.
 */
#include "core/capture/capture_with_selfie.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Sent = std::vector<std::string>;

// This renders a send the way the expected lists spell it: ints as their number, bools as T or F,
// and any other argument as "f".
std::string osc_text(std::string_view address, const OscArg& arg) {
  std::string text(address);
  if (const auto* i = std::get_if<OscArg::Int>(&arg.value))
    return text + " " + std::to_string(i->value);
  if (const auto* b = std::get_if<OscArg::Bool>(&arg.value)) return text + (b->value ? " T" : " F");
  return text + " f";
}

// This is the exact note expected when no sender list is published. ReceiverErrorsBeforeReady also
// sends this text from a receiver, to check that it is classed as NoSender there too.
const std::string kNoSender =
    "Spout の sender が 3 秒以内に見つかりませんでした（一覧: []）。VRChat の OSC "
    "が有効で、カメラが開いているか確認してください";

// The file only needs to exist, so one character is enough.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

// Stand-ins for the receiver, each behaving like record_selfie in one situation.
struct Receivers {
  // Records both files and returns them; notes the start instant it was given.
  static std::function<Result<SelfiePaths>(SelfieJob)> good(
      std::shared_ptr<Clock::time_point> start) {
    // The files are made before ready is sent, so they exist whatever happens next. The start
    // instant goes into the shared pointer, where the test compares it with the main clip's start.
    return [start](SelfieJob job) -> Result<SelfiePaths> {
      touch(job.poster_path);
      touch(job.video_path);
      job.ready.send({});
      const auto instant = job.start.receive();
      // An empty receive means the start channel closed without a start.
      if (!instant) return fail("録画の開始合図が来ませんでした");
      *start = *instant;
      return SelfiePaths{job.video_path, job.poster_path};
    };
  }
  static std::function<Result<SelfiePaths>(SelfieJob)> error_before_ready(std::string text) {
    return [text](SelfieJob job) -> Result<SelfiePaths> {
      // The error text is sent in place of readiness, then the receiver fails with the same text.
      // The tests expect that text back as the selfie note.
      job.ready.send({text});
      return fail(text);
    };
  }
  // Writes its files and becomes ready only after `delay`; then the start never comes.
  static std::function<Result<SelfiePaths>(SelfieJob)> late(
      std::chrono::milliseconds delay, std::shared_ptr<std::atomic<bool>> ended) {
    return [delay, ended](SelfieJob job) -> Result<SelfiePaths> {
      // The sleep is longer than the ready_wait the test sets, so readiness comes after the caller
      // has stopped waiting.
      std::this_thread::sleep_for(delay);
      touch(job.poster_path);
      touch(job.video_path);
      job.ready.send({});
      const auto start = job.start.receive();
      *ended = true;
      if (!start) return fail("録画の開始合図が来ませんでした");
      return fail("unexpected start");
    };
  }
  static std::function<Result<SelfiePaths>(SelfieJob)> after_ready(
      std::function<Result<SelfiePaths>()> end) {
    // Completes the whole handshake, then ends with whatever `end` does, either an error or a
    // throw, to show what is removed once ready has been passed.
    return [end](SelfieJob job) -> Result<SelfiePaths> {
      touch(job.poster_path);
      touch(job.video_path);
      job.ready.send({});
      job.start.receive();
      return end();
    };
  }
};

class CaptureWithSelfieTest : public testing::Test {
 protected:
  // camera_mode_switched is a shared flag. It is reset on both ends so no value carries over
  // between tests.
  void SetUp() override { camera_mode_switched = false; }
  void TearDown() override { camera_mode_switched = false; }

  SelfieCaptureServices services(std::function<Result<SelfiePaths>(SelfieJob)> receiver) {
    return {.send_osc = [this](std::uint16_t port, std::string_view address,
                               const std::vector<OscArg>& args) -> Result<void> {
              // Every send must go to the port given to capture() and carry exactly one argument,
              // which osc_text relies on when it reads args.front().
              EXPECT_EQ(port, 9000);
              EXPECT_EQ(args.size(), 1u);
              const std::string text = osc_text(address, args.front());
              // sent_ is read through sent() under the same mutex.
              std::lock_guard lock(mutex_);
              sent_.push_back(text);
              // The failing text is recorded before it fails, so sent() lists every attempted
              // send, failed ones included.
              if (text == failing_osc_) return fail("Network is unreachable");
              return {};
            },
            .capture_window_clip = [this](const std::filesystem::path& folder,
                                          std::string_view base) -> Result<CaptureOutput> {
              // The start time is kept so BothClipsStartAtOneInstant can check that the selfie's
              // start instant is not later.
              capture_started_ = Clock::now();
              ++captures_;
              // The counter goes up before a failure is reported, so captures_ counts attempts,
              // not successes.
              if (main_fails_) return fail("録画に失敗しました: 窓が消えました");
              CaptureOutput output;
              // Paths are folder/base plus the extension: base clip-42 gives clip-42.mp4 and
              // clip-42.jpg in folder_.
              output.video = folder / (std::string(base) + ".mp4");
              output.poster = folder / (std::string(base) + ".jpg");
              return output;
            },
            .record_selfie = std::move(receiver),
            .sender_list_published = [this] { return sender_list_; }};
  }

  Result<CaptureOutput> capture(SelfieOption option, const SelfieCaptureServices& s) {
    // Every capture uses folder_, base "clip-42" and port 9000, and send_osc checks that port.
    return capture_with_selfie(folder_, "clip-42", 9000, option, s);
  }

  Sent sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  bool selfie_files_exist() const {
    // True if either selfie file exists, so false means both are absent.
    return std::filesystem::exists(folder_ / "clip-42-selfie.mp4") ||
           std::filesystem::exists(folder_ / "clip-42-selfie.jpg");
  }

  // The "nested" directory is not made here. Receivers that write into it depend on
  // capture_with_selfie having created it.
  std::filesystem::path folder_ = test::make_temp_dir("clips") / "nested";
  std::mutex mutex_;
  Sent sent_;
  std::string failing_osc_;
  bool main_fails_ = false;
  bool sender_list_ = true;
  int captures_ = 0;
  Clock::time_point capture_started_;
  // The good receiver writes the start instant here. The value starts at the clock's epoch, so a
  // value still at the epoch means no start arrived.
  std::shared_ptr<Clock::time_point> selfie_start_ = std::make_shared<Clock::time_point>();
};

TEST_F(CaptureWithSelfieTest, WithoutSelfieItIsTheWindowClipAlone) {
  bool receiver_called = false;
  // With SelfieOption::None the receiver must not be called, no OSC is sent, and the main clip is
  // captured once.
  const auto output = capture(SelfieOption::None, services([&](SelfieJob) -> Result<SelfiePaths> {
                                receiver_called = true;
                                return fail("no");
                              }));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->video, folder_ / "clip-42.mp4");
  EXPECT_EQ(output->poster, folder_ / "clip-42.jpg");
  EXPECT_FALSE(output->selfie_video);
  EXPECT_FALSE(output->selfie_note);
  EXPECT_EQ(output->selfie_start, SelfieStart::NoProblem);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(receiver_called);
  EXPECT_EQ(captures_, 1);
}

TEST_F(CaptureWithSelfieTest, OscSequences) {
  const std::string mode2 = "/usercamera/Mode 2", mode0 = "/usercamera/Mode 0";
  const std::string stream_on = "/usercamera/Streaming T", stream_off = "/usercamera/Streaming F";
  const std::string look_on = "/usercamera/LookAtMe T", look_off = "/usercamera/LookAtMe F";
  // With no failure, the sequence is mode 2 and streaming on before the clip, then streaming off
  // and mode 0 after it. LookAtMe adds its own on right after streaming on and its off right after
  // streaming off.
  const Sent plain = {mode2, stream_on, stream_off, mode0};
  const Sent look = {mode2, stream_on, look_on, stream_off, look_off, mode0};
  constexpr auto kOk = SelfieStart::NoProblem;
  constexpr auto kOscFailed = SelfieStart::OscFailed;
  // A failing stream_on or look_on still sends the whole list but drops the selfie with OscFailed.
  // A failing mode2 sends only streaming off after it. A failing stream_off only writes a log line
  // and keeps NoProblem.
  const struct {
    SelfieOption option;
    std::string failing;
    Sent sent;
    SelfieStart code;
  } cases[] = {
      {SelfieOption::Plain, "", plain, kOk},
      {SelfieOption::LookAtMe, "", look, kOk},
      {SelfieOption::Plain, stream_on, plain, kOscFailed},
      {SelfieOption::Plain, mode2, {mode2, stream_off}, kOscFailed},
      {SelfieOption::LookAtMe, look_on, look, kOscFailed},
      {SelfieOption::LookAtMe, stream_off, look, kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // Each case starts with an empty record and its own failing text. stderr is captured per case
    // so its log lines can be checked.
    sent_.clear();
    failing_osc_ = c.failing;
    testing::internal::CaptureStderr();
    const auto output = capture(c.option, services(Receivers::good(selfie_start_)));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(output);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(output->selfie_start, c.code);
    EXPECT_FALSE(camera_mode_switched);
    if (c.code == SelfieStart::OscFailed) {
      EXPECT_EQ(output->selfie_note, "OSC を送れませんでした: Network is unreachable");
      EXPECT_NE(log.find("[selfie] 自撮りなしで録画します: OSC を送れませんでした"),
                std::string::npos);
      EXPECT_FALSE(output->selfie_video);
      EXPECT_FALSE(selfie_files_exist());
    } else {
      EXPECT_FALSE(output->selfie_note);
      EXPECT_TRUE(output->selfie_video);
    }
    // The stop-failure line is logged exactly when streaming off is the message that fails.
    EXPECT_EQ(log.find("[osc] 停止の送信に失敗: Network is unreachable") != std::string::npos,
              c.failing == stream_off);
  }
}

// Without any sender list no sender can come: the player's camera is not touched, and the
// selfie ends as a search that found nothing.
TEST_F(CaptureWithSelfieTest, WithoutASenderListTheCameraIsLeftAlone) {
  sender_list_ = false;
  bool receiver_called = false;
  const auto receiver = [&](SelfieJob) -> Result<SelfiePaths> {
    receiver_called = true;
    return fail("no");
  };
  // Both options behave the same: the note and the log carry kNoSender, and the main clip is still
  // returned.
  for (const auto option : {SelfieOption::Plain, SelfieOption::LookAtMe}) {
    testing::internal::CaptureStderr();
    const auto output = capture(option, services(receiver));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->video, folder_ / "clip-42.mp4");
    EXPECT_EQ(output->selfie_note, kNoSender);
    EXPECT_EQ(output->selfie_start, SelfieStart::NoSender);
    EXPECT_FALSE(output->selfie_video);
    EXPECT_NE(log.find("[selfie] 自撮りなしで録画します: " + kNoSender), std::string::npos);
  }
  // Even without a sender list, a failing main clip fails the whole call with the main clip's own
  // error.
  main_fails_ = true;
  const auto failed = capture(SelfieOption::Plain, services(receiver));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "録画に失敗しました: 窓が消えました");

  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(camera_mode_switched);
  EXPECT_FALSE(receiver_called);
  // Three captures are counted, two options plus the failing one, and not one OSC send was made
  // across them.
  EXPECT_EQ(captures_, 3);
  EXPECT_FALSE(selfie_files_exist());
}

// The exact no-sender text is classed as NoSender and any other text as Failed. In both cases the
// main clip is still returned.
TEST_F(CaptureWithSelfieTest, ReceiverErrorsBeforeReady) {
  const struct {
    std::string text;
    SelfieStart code;
  } cases[] = {
      {kNoSender, SelfieStart::NoSender},
      {"共有テクスチャを開けません（GPU が違うかもしれません）: No such file or directory",
       SelfieStart::Failed},
      {"sender \"VRCSender1\" の情報を読めません（配信が止まった？）", SelfieStart::Failed},
  };
  for (const auto& c : cases) {
    const auto output =
        capture(SelfieOption::Plain, services(Receivers::error_before_ready(c.text)));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->selfie_note, c.text);
    EXPECT_EQ(output->selfie_start, c.code);
    EXPECT_FALSE(output->selfie_video);
    EXPECT_EQ(output->video, folder_ / "clip-42.mp4");
  }
}

TEST_F(CaptureWithSelfieTest, AReceiverNotReadyInTimeIsCleanedUpAfterItEnds) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto s = services(Receivers::late(300ms, ended));
  // ready_wait is 100 ms while the receiver needs 300 ms, so the call gives up waiting and returns
  // before the receiver has written anything.
  s.ready_wait = 100ms;
  const auto output = capture(SelfieOption::Plain, s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->selfie_note, "Spout の受信を始められませんでした（時間切れ）");
  EXPECT_EQ(output->selfie_start, SelfieStart::Failed);
  EXPECT_FALSE(output->selfie_video);
  EXPECT_EQ(captures_, 1);
  // After the call the late receiver writes its files, finds the start channel closed and
  // ends; the clean-up thread then removes the files.
  const auto until = Clock::now() + 10s;
  while (!*ended && Clock::now() < until) std::this_thread::sleep_for(5ms);
  // Each loop polls for up to 10 s in total, first until the receiver has ended, then until the
  // files it wrote late have been removed.
  ASSERT_TRUE(*ended);
  while (selfie_files_exist() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(selfie_files_exist());

  // A receiver that ends without a word counts the same.
  const auto silent = capture(
      SelfieOption::Plain, services([](SelfieJob) -> Result<SelfiePaths> { return fail("gone"); }));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->selfie_note, "Spout の受信を始められませんでした（時間切れ）");
  EXPECT_EQ(silent->selfie_start, SelfieStart::Failed);
}

// After the handshake, both an error and a throw give Failed with no selfie paths or files. An
// error's note is its context followed by ": " and its message, while a throw gives a fixed note.
TEST_F(CaptureWithSelfieTest, ReceiverFailuresAfterReadyLeaveANoteAndNoFiles) {
  const struct {
    std::function<Result<SelfiePaths>()> end;
    std::string note;
  } cases[] = {
      {[]() -> Result<SelfiePaths> {
         return fail(
             Error::message("sender がいません").context("Spout のフレームが取れなくなりました"));
       },
       "Spout のフレームが取れなくなりました: sender がいません"},
      {[]() -> Result<SelfiePaths> { throw std::runtime_error("boom"); },
       "自撮りの録画が異常終了しました"},
  };
  for (const auto& c : cases) {
    const auto output = capture(SelfieOption::Plain, services(Receivers::after_ready(c.end)));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->selfie_note, c.note);
    EXPECT_EQ(output->selfie_start, SelfieStart::Failed);
    EXPECT_FALSE(output->selfie_video);
    EXPECT_FALSE(output->selfie_poster);
    EXPECT_FALSE(selfie_files_exist());
  }
}

TEST_F(CaptureWithSelfieTest, AFailedMainClipRemovesTheSelfieAndReturnsItsError) {
  // The good receiver writes its files, but they are removed. The error returned is the main
  // clip's, and the OSC sequence still ends with Mode 0.
  main_fails_ = true;
  const auto output = capture(SelfieOption::Plain, services(Receivers::good(selfie_start_)));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().full_text(), "録画に失敗しました: 窓が消えました");
  EXPECT_FALSE(selfie_files_exist());
  EXPECT_EQ(sent().back(), "/usercamera/Mode 0");
}

TEST_F(CaptureWithSelfieTest, BothClipsStartAtOneInstant) {
  const auto output = capture(SelfieOption::LookAtMe, services(Receivers::good(selfie_start_)));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->selfie_video, folder_ / "clip-42-selfie.mp4");
  EXPECT_EQ(output->selfie_poster, folder_ / "clip-42-selfie.jpg");
  EXPECT_TRUE(std::filesystem::exists(*output->selfie_video));
  EXPECT_TRUE(std::filesystem::exists(*output->selfie_poster));
  EXPECT_FALSE(output->selfie_note);
  EXPECT_EQ(output->selfie_start, SelfieStart::NoProblem);
  EXPECT_NE(*selfie_start_, Clock::time_point{});
  // The start instant must not be later than the start of capture_window_clip, so the start goes
  // out before the main clip begins.
  EXPECT_LE(*selfie_start_, capture_started_) << "the start instant goes out before the clip";
}

TEST_F(CaptureWithSelfieTest, AFolderThatCannotBeMadeFailsTheCall) {
  // A regular file in the path makes creating the folder fail. The call then fails before any OSC
  // send or capture.
  touch(folder_.parent_path() / "file");
  const auto output =
      capture_with_selfie(folder_.parent_path() / "file" / "sub", "clip-42", 9000,
                          SelfieOption::Plain, services(Receivers::good(selfie_start_)));
  ASSERT_FALSE(output);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(captures_, 0);
}

}  // namespace
}  // namespace velquist
