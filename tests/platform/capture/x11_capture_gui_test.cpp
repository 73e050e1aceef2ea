// The X11 capture layer against the stand-in VRChat window on a private Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/x11_capture.h"
#include "tests/support/fake_vrchat_window.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

using test::FakeVrchatWindow;
using x11::Display;

// One sampled pixel: the first three bytes of a 4-byte pixel, read in blue, green, red order.
struct Bgr {
  std::uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};
constexpr Bgr kRed{0, 0, 255};
constexpr Bgr kBlue{255, 0, 0};
constexpr Bgr kGrey{0x80, 0x80, 0x80};

// What a handler saw of one frame: enough to check size, timing and where the picture lies.
struct Seen {
  std::uint32_t width, height, format;
  std::uint64_t time_100ns;
  std::size_t pitch;
  // Sampled at the client's origin plus (10, 10) and (300, 200), and at (2, 2) of the whole
  // picture; with a frame, that corner point lies in the decoration, not in the client.
  Bgr marker, middle, corner;
};

// Records every frame; stops after `stop_after` frames, or fails on frame `fail_on`.
class Recording : public x11::FrameHandler {
 public:
  explicit Recording(x11::Point client_in_frame = {}, int stop_after = 5)
      : at_(client_in_frame), stop_after_(stop_after) {}

  Result<void> on_frame(const x11::Frame& frame, bool& stop) override {
    // Rows are stepped by pitch rather than width*4, because a row may be longer than its pixels.
    auto pixel = [&](std::int32_t x, std::int32_t y) {
      const std::uint8_t* p = frame.pixels + static_cast<std::size_t>(y) * frame.pitch +
                              static_cast<std::size_t>(x) * 4;
      return Bgr{p[0], p[1], p[2]};
    };
    seen.push_back({frame.width, frame.height, frame.pixel_format, frame.time_100ns, frame.pitch,
                    pixel(at_.x + 10, at_.y + 10), pixel(at_.x + 300, at_.y + 200), pixel(2, 2)});
    // after_frame runs before the fail and stop checks, so a test's change to the window happens
    // even on the frame that ends the run.
    if (after_frame) after_frame();
    // fail_on counts frames from 1: with fail_on = 2, the second frame is recorded and then its
    // error is returned.
    if (fail_on && static_cast<int>(seen.size()) == *fail_on) return fail("handler gave up");
    if (static_cast<int>(seen.size()) >= stop_after_) stop = true;
    return {};
  }
  // A run may report a close at most once; the tests expect 0 or 1.
  Result<void> on_window_closed() override {
    ++closed;
    return {};
  }

  std::vector<Seen> seen;
  int closed = 0;
  std::optional<int> fail_on;
  // Runs after each frame is recorded, to change the window while the capture runs.
  std::function<void()> after_frame;

 private:
  x11::Point at_;
  int stop_after_;
};

class X11CaptureTest : public testing::Test {
 protected:
  void SetUp() override { start_server({}); }

  // The old server is torn down before the new one is built with the given options.
  void start_server(const std::vector<std::string>& args) {
    xvfb_.reset();
    xvfb_.emplace(args);
    if (!xvfb_->running()) {
      // In CI a missing Xvfb counts as a failure; elsewhere the test is skipped.
      if (test::running_in_ci()) FAIL() << "Xvfb could not be started";
      GTEST_SKIP() << "Xvfb not available";
    }
  }

  // Starts the stand-in with `options` and opens the display.
  void show(const std::vector<std::string>& options) {
    window_.emplace(options);
    ASSERT_TRUE(window_->ready()) << "the stand-in window did not come up";
    auto display = Display::open();
    ASSERT_TRUE(display) << display.error().full_text();
    display_.emplace(std::move(*display));
  }

  Display& display() { return *display_; }
  FakeVrchatWindow& window() { return *window_; }

  // When nothing is found, the failure is recorded and window id 0 is returned.
  x11::WindowId find() {
    auto found = display_->find_window("VRChat");
    EXPECT_TRUE(found) << found.error().full_text();
    return found.value_or(0);
  }

  std::optional<test::XvfbServer> xvfb_;
  std::optional<FakeVrchatWindow> window_;
  std::optional<Display> display_;
};

TEST_F(X11CaptureTest, FindsTheWindowTitledExactlyVrchat) {
  struct Case {
    std::vector<std::string> options;
    bool found;
  };
  const Case cases[] = {
      {{}, true},                               // bare top-level, no window manager
      {{"--frame"}, true},                      // client inside a frame, WM_STATE set
      {{"--wm-name-only"}, true},               // only WM_NAME
      {{"--title", "VRChat Launcher"}, false},  // a longer title
      {{"--title", "vrchat"}, false},           // bytes compared exactly
      {{"--frame", "--title", "VRChat2"}, false},
  };
  for (const auto& c : cases) {
    show(c.options);
    auto found = display().find_window("VRChat");
    EXPECT_EQ(found.has_value(), c.found) << testing::PrintToString(c.options);
    if (!c.found) {
      EXPECT_EQ(found.error().full_text(), "no such window");
    }
    window_.reset();
  }
}

TEST_F(X11CaptureTest, NoDisplayIsReportedAsSuch) {
  // With the server stopped and DISPLAY at a display number nothing serves, opening must fail with
  // its own message.
  xvfb_.reset();
  ::setenv("DISPLAY", ":65000", 1);
  auto display = Display::open();
  ASSERT_FALSE(display);
  EXPECT_EQ(display.error().full_text(), "cannot open display");
}

TEST_F(X11CaptureTest, MeasuresFrameAndClientInsideAWindowManagerFrame) {
  show({"--frame"});
  const auto window = find();
  auto bounds = display().frame_bounds(window);
  auto size = display().client_size(window);
  auto origin = display().client_origin(window);
  ASSERT_TRUE(bounds && size && origin);
  // The stand-in's frame is a 1296x759 window at (40, 20) holding the client at (8, 31).
  EXPECT_EQ(bounds->left, 40);
  EXPECT_EQ(bounds->top, 20);
  EXPECT_EQ(bounds->right - bounds->left, 1296);
  EXPECT_EQ(bounds->bottom - bounds->top, 759);
  EXPECT_EQ(size->width, 1280);
  EXPECT_EQ(size->height, 720);
  // Client origins are in root coordinates, so subtracting the frame's corner gives the border:
  // 1296 = 1280 + 8 + 8 across, and 759 = 720 + 31 above + 8 below.
  EXPECT_EQ(origin->x - bounds->left, 8);
  EXPECT_EQ(origin->y - bounds->top, 31);
}

TEST_F(X11CaptureTest, BareWindowIsItsOwnFrame) {
  show({"--size", "640x480"});
  const auto window = find();
  auto bounds = display().frame_bounds(window);
  auto size = display().client_size(window);
  auto origin = display().client_origin(window);
  ASSERT_TRUE(bounds && size && origin);
  // Without a frame, the client's origin is the window's own corner.
  EXPECT_EQ(origin->x, bounds->left);
  EXPECT_EQ(origin->y, bounds->top);
  EXPECT_EQ(bounds->right - bounds->left, 640);
  EXPECT_EQ(size->width, 640);
  EXPECT_EQ(size->height, 480);
}

TEST_F(X11CaptureTest, MinimizedWindowHasAnEmptyClientArea) {
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"--iconify-after", "0"}, {"--frame", "--iconify-after", "0"}}) {
    show(options);
    // An iconified window reports a 0x0 client area rather than an error, with or without a frame.
    auto size = display().client_size(find());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 0) << testing::PrintToString(options);
    EXPECT_EQ(size->height, 0);
    window_.reset();
  }
}

TEST_F(X11CaptureTest, DeliversTheFramedWindowTopDownInBgrxAtMostEvery33Ms) {
  show({"--frame"});
  // The client's offset in the frame, with the run stopped after 6 frames.
  Recording recording({8, 31}, 6);
  auto run = display().run_capture(find(), {}, recording);
  ASSERT_TRUE(run) << run.error().full_text();
  ASSERT_EQ(recording.seen.size(), 6u);
  EXPECT_EQ(recording.closed, 0);
  for (const auto& frame : recording.seen) {
    // The picture is the whole frame window at 1296x759, not the 1280x720 client.
    EXPECT_EQ(frame.width, 1296u);
    EXPECT_EQ(frame.height, 759u);
    EXPECT_EQ(frame.format, 87u);
    EXPECT_GE(frame.pitch, 1296u * 4);
    EXPECT_EQ(frame.marker, kRed);
    EXPECT_EQ(frame.middle, kBlue);
    EXPECT_EQ(frame.corner, kGrey);
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Converts the monotonic clock to 100 ns units: tv_sec * 10^7 + tv_nsec / 100.
  const auto now_100ns = static_cast<std::uint64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
  // The monotonic clock, not some other: taken before now, and not long before.
  EXPECT_LE(recording.seen.back().time_100ns, now_100ns);
  // 600,000,000 units of 100 ns are 60 s.
  EXPECT_GT(recording.seen.back().time_100ns + 600'000'000, now_100ns);
  for (std::size_t i = 1; i < recording.seen.size(); ++i) {
    // 330,000 units of 100 ns are 33 ms between consecutive frames.
    EXPECT_GE(recording.seen[i].time_100ns - recording.seen[i - 1].time_100ns, 330'000u);
  }
}

TEST_F(X11CaptureTest, ReadsPicturesWithoutSharedMemory) {
  // "-extension MIT-SHM" starts the server without that extension, so the capture must read
  // pictures another way.
  start_server({"-extension", "MIT-SHM"});
  show({});
  Recording recording({}, 2);
  auto run = display().run_capture(find(), {}, recording);
  ASSERT_TRUE(run) << run.error().full_text();
  ASSERT_EQ(recording.seen.size(), 2u);
  EXPECT_EQ(recording.seen[0].width, 1280u);
  EXPECT_EQ(recording.seen[0].marker, kRed);
  EXPECT_EQ(recording.seen[0].middle, kBlue);
}

TEST_F(X11CaptureTest, UnchangingWindowKeepsGettingFrames) {
  show({"--static"});
  Recording recording({}, 4);
  auto run = display().run_capture(find(), {}, recording);
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(recording.seen.size(), 4u);
  EXPECT_EQ(recording.seen.back().marker, kRed);
}

TEST_F(X11CaptureTest, HandlerErrorEndsTheRunWithIt) {
  show({});
  // With stop_after at 100, only the handler's failure can end the run, and run_capture must
  // return its text unchanged.
  Recording recording({}, 100);
  recording.fail_on = 2;
  auto run = display().run_capture(find(), {}, recording);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().full_text(), "handler gave up");
  EXPECT_EQ(recording.seen.size(), 2u);
}

TEST_F(X11CaptureTest, ClosingTheWindowEndsTheRunAfterTellingTheHandler) {
  struct Case {
    std::vector<std::string> options;
    bool frames;
  };
  const Case cases[] = {
      // Closed after the first frame.
      {{"--frame"}, true},
      // The stand-in holds the server while it repaints (and shrinks) and dies, so the
      // capture's requests about the change (the Damage subtract; naming the resized window's
      // new pixmap) are carried out on a window, and a Damage, that no longer exist.
      {{"--frame", "--hold-server", "300"}, true},
      {{"--frame", "--hold-server", "300", "--shrink-on-close"}, true},
      {{"--hold-server", "300", "--shrink-on-close"}, true},
      // Iconified from the start: no picture ever, the window closes before the first frame.
      {{"--iconify-after", "0", "--close-after", "1"}, false},
  };
  for (const auto& c : cases) {
    show(c.options);
    Recording recording({}, 1000);
    // The close happens inside the first frame's handler, so it lands while the capture is
    // running.
    recording.after_frame = [&] {
      if (recording.seen.size() == 1) window().close_now();
    };
    x11::WindowId window = find();
    auto run = display().run_capture(window, {}, recording);
    // A close is not an error: the run succeeds after calling on_window_closed exactly once.
    EXPECT_TRUE(run) << run.error().full_text();
    EXPECT_EQ(recording.closed, 1);
    EXPECT_EQ(!recording.seen.empty(), c.frames) << testing::PrintToString(c.options);
    window_.reset();
  }
}

TEST_F(X11CaptureTest, WindowGoneBeforeTheRunIsItsClosing) {
  show({"--frame"});
  const x11::WindowId window = find();
  window_.reset();  // the server destroys the windows of a client that went away
  // Polls up to 1000 times at 10 ms each (10 s) until client_size fails, the sign that the server
  // has destroyed the window.
  for (int i = 0; i < 1000 && display().client_size(window); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(display().client_size(window)) << "the window outlived its program";
  Recording recording;
  auto run = display().run_capture(window, {}, recording);
  // A window that is already gone counts as closed, not as an error.
  EXPECT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(recording.closed, 1);
  EXPECT_TRUE(recording.seen.empty());
}

TEST_F(X11CaptureTest, NoFirstFrameInTimeFailsTheRun) {
  show({"--iconify-after", "0"});
  Recording recording;
  x11::RunSettings settings;
  // An iconified window never yields a picture, so the 500 ms limit ends the run with an error
  // naming it. The window is not closed, so on_window_closed is not called.
  settings.first_frame_timeout = std::chrono::milliseconds(500);
  auto run = display().run_capture(find(), settings, recording);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().full_text(), "no picture of the window within 500 ms");
  EXPECT_TRUE(recording.seen.empty());
  EXPECT_EQ(recording.closed, 0);
}

TEST_F(X11CaptureTest, ResizedWindowIsCapturedAtItsNewSize) {
  show({"--frame"});
  class UntilResized : public Recording {
   public:
    using Recording::Recording;
    // Stops on the first frame whose width is no longer 1296, that is, the first one after the
    // shrink.
    Result<void> on_frame(const x11::Frame& frame, bool& stop) override {
      auto handled = Recording::on_frame(frame, stop);
      if (frame.width != 1296) stop = true;
      return handled;
    }
  } until_resized({8, 31}, 1000);
  until_resized.after_frame = [&] {
    if (until_resized.seen.size() == 1) window().shrink_now();
  };
  auto run = display().run_capture(find(), {}, until_resized);
  ASSERT_TRUE(run) << run.error().full_text();
  ASSERT_GE(until_resized.seen.size(), 2u);
  EXPECT_EQ(until_resized.seen.front().width, 1296u);
  // The shrunken 640x360 client plus the frame's 16 and 39 pixels of border gives 656x399.
  EXPECT_EQ(until_resized.seen.back().width, 640u + 16);
  EXPECT_EQ(until_resized.seen.back().height, 360u + 39);
  EXPECT_EQ(until_resized.seen.back().marker, kRed);
  EXPECT_EQ(until_resized.seen.back().corner, kGrey);
}

}  // namespace
}  // namespace velquist
