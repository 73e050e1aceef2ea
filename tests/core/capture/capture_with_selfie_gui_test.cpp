// The main clip of the stand-in VRChat window and the selfie of a stand-in sender, recorded
// together on a private Xvfb, with the OSC messages caught on a loopback socket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/capture_with_selfie.h"
#include "tests/support/fake_spout_sender_process.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/shared_objects.h"
#include "tests/support/temp_home.h"
#include "tests/support/udp_listener.h"
#include "tests/support/video_probe.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// Every OSC message that reached `listener`, as "address tag", e.g. "/usercamera/Mode i".
std::vector<std::string> osc_messages(test::UdpListener& listener) {
  std::vector<std::string> messages;
  while (const auto datagram = listener.receive(std::chrono::milliseconds(100))) {
    const std::string& bytes = datagram->bytes;
    const std::string address = bytes.substr(0, bytes.find('\0'));
    const auto tags = bytes.find(',', address.size());
    messages.push_back(address + " " + bytes.substr(tags + 1, 1));
  }
  return messages;
}

class CaptureWithSelfieGuiTest : public testing::Test {
 protected:
  void SetUp() override {
    camera_mode_switched = false;
    if (!xvfb_.running()) {
      if (test::running_in_ci()) FAIL() << "Xvfb could not be started";
      GTEST_SKIP() << "Xvfb not available";
    }
    ASSERT_NE(osc_.port(), 0);
    window_.emplace();
    ASSERT_TRUE(window_->ready()) << "the stand-in window did not come up";
  }

  test::PrivateSharedPrefix prefix_;
  test::XvfbServer xvfb_;
  std::optional<test::FakeVrchatWindow> window_;
  test::UdpListener osc_;
  fs::path folder_ = test::make_temp_dir("clips") / "clips";
};

TEST_F(CaptureWithSelfieGuiTest, RecordsTheWindowAndTheSelfieTogether) {
  test::FakeSpoutSenderProcess sender({"--size", "640x360"});
  ASSERT_TRUE(sender.ready());
  const auto output = capture_with_selfie(folder_, "clip-7", osc_.port(), SelfieOption::LookAtMe);
  ASSERT_TRUE(output) << output.error().full_text();
  EXPECT_EQ(output->selfie_note, std::nullopt);
  EXPECT_EQ(output->selfie_start, SelfieStart::NoProblem);
  EXPECT_EQ(output->video, folder_ / "clip-7.mp4");
  ASSERT_EQ(output->selfie_video, folder_ / "clip-7-selfie.mp4");
  ASSERT_EQ(output->selfie_poster, folder_ / "clip-7-selfie.jpg");
  EXPECT_TRUE(fs::exists(output->poster));
  EXPECT_TRUE(fs::exists(*output->selfie_poster));

  for (const auto& video : {output->video, *output->selfie_video}) {
    const auto probe = test::probe_video(video);
    ASSERT_TRUE(probe) << video;
    EXPECT_EQ(probe->codec_name, "h264");
    // A moving picture, not a still; how many frames a loaded machine ticks is not this
    // test's concern.
    EXPECT_GT(probe->frames, 1) << video;
  }
  const auto selfie = test::probe_video(*output->selfie_video);
  EXPECT_EQ(selfie->width, 640);
  EXPECT_EQ(selfie->height, 360);

  EXPECT_EQ(osc_messages(osc_),
            (std::vector<std::string>{"/usercamera/Mode i", "/usercamera/Streaming T",
                                      "/usercamera/LookAtMe T", "/usercamera/Streaming F",
                                      "/usercamera/LookAtMe F", "/usercamera/Mode i"}));
}

// What a Linux desktop sees: nothing publishes a sender list here, so the player's camera is
// left alone (not one OSC datagram) and the main clip is still recorded.
TEST_F(CaptureWithSelfieGuiTest, WithoutASenderListTheMainClipIsStillRecorded) {
  const auto output = capture_with_selfie(folder_, "clip-8", osc_.port(), SelfieOption::Plain);
  ASSERT_TRUE(output) << output.error().full_text();
  EXPECT_EQ(output->selfie_start, SelfieStart::NoSender);
  ASSERT_TRUE(output->selfie_note);
  EXPECT_TRUE(output->selfie_note->starts_with("Spout の sender が 3 秒以内に見つかりませんでした"))
      << *output->selfie_note;
  EXPECT_FALSE(output->selfie_video);
  EXPECT_TRUE(fs::exists(output->video));
  EXPECT_FALSE(fs::exists(folder_ / "clip-8-selfie.mp4"));
  EXPECT_FALSE(fs::exists(folder_ / "clip-8-selfie.jpg"));
  EXPECT_EQ(osc_messages(osc_), std::vector<std::string>{});
}

}  // namespace
}  // namespace velquist
