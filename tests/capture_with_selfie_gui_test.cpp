// The main clip of the stand-in VRChat window and the selfie of a stand-in sender, recorded
// together on a private Xvfb, with the OSC messages caught on a loopback socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/capture_with_selfie.h"
#include "tests/support/fake_spout_sender_process.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/shared_objects.h"
#include "tests/support/temp_home.h"
#include "tests/support/video_probe.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// A UDP socket on 127.0.0.1 that collects the addresses of the OSC messages it receives.
class OscListener {
 public:
  // Binding port 0 lets the kernel pick a free loopback port, and getsockname reads that port
  // back. If any step fails, port_ stays 0, which SetUp rejects.
  OscListener() {
    // SOCK_CLOEXEC keeps the socket out of any program the test starts.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  // The socket is closed only if it was opened.
  ~OscListener() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint16_t port() const { return port_; }

  // Every message that arrived, as "address tag", e.g. "/usercamera/Mode i".
  std::vector<std::string> drain() {
    // Each poll waits up to 100 ms, so draining ends once the sender has been quiet that long.
    std::vector<std::string> messages;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 100) == 1) {
      char buffer[512];
      // A datagram longer than the 512-byte buffer is cut to its first 512 bytes.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      const std::string datagram(buffer, static_cast<std::size_t>(n));
      // An OSC message starts with its NUL-ended address, then a type-tag string that begins with
      // ','. Only the first tag letter is kept.
      const std::string address = datagram.substr(0, datagram.find('\0'));
      const auto tags = datagram.find(',', address.size());
      messages.push_back(address + " " + datagram.substr(tags + 1, 1));
    }
    return messages;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class CaptureWithSelfieGuiTest : public testing::Test {
 protected:
  // Runs before each test. A missing Xvfb fails the test in CI and skips it elsewhere.
  void SetUp() override {
    camera_mode_switched = false;
    if (!xvfb_.running()) {
      if (test::running_in_ci()) FAIL() << "Xvfb could not be started";
      GTEST_SKIP() << "Xvfb not available";
    }
    ASSERT_NE(osc_.port(), 0);
    // The window is made only after the display check has passed.
    window_.emplace();
    ASSERT_TRUE(window_->ready()) << "the stand-in window did not come up";
  }

  // Members are built in this order and destroyed in reverse, so the window goes before the Xvfb
  // it runs on.
  test::PrivateSharedPrefix prefix_;
  test::XvfbServer xvfb_;
  std::optional<test::FakeVrchatWindow> window_;
  OscListener osc_;
  // The clips folder is named inside a fresh temporary directory; capture_with_selfie writes
  // there.
  fs::path folder_ = test::make_temp_dir("clips") / "clips";
};

TEST_F(CaptureWithSelfieGuiTest, RecordsTheWindowAndTheSelfieTogether) {
  // The selfie size checked below comes from this sender's 640x360 frames.
  test::FakeSpoutSenderProcess sender({"--size", "640x360"});
  ASSERT_TRUE(sender.ready());
  // Output files are named after the clip name: clip-7.mp4, clip-7-selfie.mp4 and
  // clip-7-selfie.jpg.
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

  // The camera is switched on and both flags set before recording, then cleared with the mode sent
  // again after it, in exactly this order.
  EXPECT_EQ(osc_.drain(),
            (std::vector<std::string>{"/usercamera/Mode i", "/usercamera/Streaming T",
                                      "/usercamera/LookAtMe T", "/usercamera/Streaming F",
                                      "/usercamera/LookAtMe F", "/usercamera/Mode i"}));
}

// What a Linux desktop sees: the camera publishes no sender here.
TEST_F(CaptureWithSelfieGuiTest, WithoutASenderTheMainClipIsStillRecorded) {
  // No sender is started here, so the selfie side fails to start but the main clip still succeeds.
  const auto output = capture_with_selfie(folder_, "clip-8", osc_.port(), SelfieOption::Plain);
  ASSERT_TRUE(output) << output.error().full_text();
  EXPECT_EQ(output->selfie_start, SelfieStart::NoSender);
  ASSERT_TRUE(output->selfie_note);
  // The note's text is Japanese, and it names the three-second wait for a sender.
  EXPECT_TRUE(output->selfie_note->starts_with("Spout の sender が 3 秒以内に見つかりませんでした"))
      << *output->selfie_note;
  EXPECT_FALSE(output->selfie_video);
  EXPECT_TRUE(fs::exists(output->video));
  // No selfie files are left behind when no sender appears.
  EXPECT_FALSE(fs::exists(folder_ / "clip-8-selfie.mp4"));
  EXPECT_FALSE(fs::exists(folder_ / "clip-8-selfie.jpg"));
}

}  // namespace
}  // namespace velquist
