/*
 * Tests ClipRecorder, which receives window frames through on_frame_arrived. It cuts out the
 * client area, feeds an encoder, writes a poster of the first frame and finishes the clip once
 * three seconds of clock time have passed. The encoder factory is replaced by one that logs each
 * open, write, finish and discard into EncoderLog, and the clock reads the fixture's now_, which
 * each test moves by hand. The cases cover the crop arithmetic, the poster copy, timestamps and
 * the clip's end, shrunk and grown windows, and how each error ends the run without leaving a
 * poster. A last test runs the real encoder and probes the MP4 it produces.
 */
#include "core/capture/clip_recorder.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/diagnostics/diag_log.h"
#include "platform/image/image.h"
#include "tests/support/temp_home.h"
#include "tests/support/video_probe.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// What the recorder did with its encoders, shared by the fakes and the test.
struct EncoderLog {
  // One logged write. top_down tells which of the two encoder methods received it.
  struct Write {
    bool top_down;
    Bytes pixels;  // packed, in the order handed over
    std::size_t pitch;
    std::int64_t time;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> opened;
  std::vector<Write> writes;
  int finished = 0;
  int discarded = 0;
  std::optional<Error> open_error;
  std::optional<Error> write_error;
  std::optional<Error> finish_error;
};

class FakeEncoder final : public VideoEncoder {
 public:
  FakeEncoder(EncoderLog& log, std::uint32_t width, std::uint32_t height)
      : log_(log), width_(width), height_(height) {}

  Result<void> write_top_down(std::span<const std::uint8_t> pixels, std::size_t pitch,
                              std::int64_t time_100ns) override {
    // Only width*4 bytes are packed from each row, so the log holds the cut-out without padding
    // while the pitch is kept on its own. This only reads correctly if the span starts at the
    // client area's first pixel.
    Bytes packed;
    for (std::uint32_t y = 0; y < height_; ++y) {
      const auto row = pixels.subspan(y * pitch, width_ * 4);
      packed.insert(packed.end(), row.begin(), row.end());
    }
    log_.writes.push_back({true, std::move(packed), pitch, time_100ns});
    if (log_.write_error) return fail(*log_.write_error);
    return {};
  }
  Result<void> write_bottom_up(std::span<const std::uint8_t> pixels,
                               std::int64_t time_100ns) override {
    // A bottom-up buffer must be packed with no padding. For example, 64x48 must be exactly 12288
    // bytes.
    EXPECT_EQ(pixels.size(), std::size_t{width_} * height_ * 4);
    log_.writes.push_back({false, Bytes(pixels.begin(), pixels.end()), width_ * 4, time_100ns});
    if (log_.write_error) return fail(*log_.write_error);
    return {};
  }
  Result<void> finish() override {
    ++log_.finished;
    if (log_.finish_error) return fail(*log_.finish_error);
    return {};
  }
  void discard() noexcept override { ++log_.discarded; }

 private:
  EncoderLog& log_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// A frame whose pixel (x, y) holds B = x, G = y, R = high bits of both, A = 0; rows top-down
// with `padding` bytes after each.
struct TestFrame {
  Bytes pixels;
  // frame refers to pixels, so the two are kept together.
  WindowFrame frame;
};
TestFrame make_frame(std::uint32_t width, std::uint32_t height, std::int64_t time_100ns,
                     std::size_t padding = 0) {
  TestFrame t;
  // Padding of 12 bytes makes the pitch wider than width*4, so a recorder that assumed packed rows
  // would pick up the 0xAB filler.
  const std::size_t pitch = width * 4 + padding;
  t.pixels.assign(pitch * height, 0xAB);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &t.pixels[y * pitch + x * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      // R holds bits 8-11 of x in its low half and of y in its high half. For example, x=1295,
      // y=31 gives B=0x0F, G=31, R=5, so each pixel below 4096x4096 is unique.
      p[2] = static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 4);
      // Alpha is 0 here, so pixels the recorder writes with alpha 255 can be told apart.
      p[3] = 0;
    }
  }
  t.frame = {t.pixels, pitch, width, height, time_100ns};
  return t;
}

// The pixel (x, y from the top) of a packed buffer stored bottom-up.
Bytes pixel_bottom_up(const Bytes& buffer, std::uint32_t width, std::uint32_t height,
                      std::uint32_t x, std::uint32_t y) {
  // Row y counted from the top sits at row height-1-y. For example, in a 64x48 buffer y=0 is
  // stored as row 47.
  const std::uint8_t* p = &buffer[((height - 1 - y) * width + x) * 4];
  return {p, p + 4};
}
Bytes frame_pixel(std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 4), alpha};
}

class ClipRecorderTest : public testing::Test {
 protected:
  ClipRecorder make(ClientCrop crop, bool with_poster = true) {
    return ClipRecorder(
        video_, with_poster ? std::optional(poster_) : std::nullopt, crop,
        [this](const fs::path& path, std::uint32_t w, std::uint32_t h,
               PreparedConversionPtr) -> Result<std::unique_ptr<VideoEncoder>> {
          // The path is checked and the size is logged before any open_error, so opened also
          // records failed attempts.
          EXPECT_EQ(path, video_);
          log_.opened.emplace_back(w, h);
          if (log_.open_error) return fail(*log_.open_error);
          return std::make_unique<FakeEncoder>(log_, w, h);
        },
        [this] { return now_; });
  }

  fs::path dir_ = test::make_temp_dir();
  fs::path video_ = dir_ / "clip-1.mp4";
  fs::path poster_ = dir_ / "clip-1.jpg";
  EncoderLog log_;
  // A nonzero steady-clock start. Tests move now_ from here to cross the three-second mark.
  std::chrono::steady_clock::time_point now_{1000s};
};

// Every path hands the encoder a view into the captured frame with the frame's own pitch: the
// client area is never copied, and the poster comes out at the cut-out's size.
TEST_F(ClipRecorderTest, CutsTheClientAreaOutOfTheFrame) {
  // The crop is clipped to the frame, then width and height are rounded down to even. For example,
  // x=-5 w=100 in a 200-wide frame gives x0 0 and 95 columns, rounded to 94; x=50 w=100 in a
  // 120-wide frame gives 70.
  const struct {
    const char* name;
    ClientCrop crop;
    std::uint32_t frame_w, frame_h;
    std::uint32_t x0, y0, w, h;
  } cases[] = {
      {"window with borders", {8, 31, 1280, 720}, 1296, 759, 8, 31, 1280, 720},
      {"borderless full screen", {0, 0, 1920, 1080}, 1920, 1080, 0, 0, 1920, 1080},
      {"odd client width", {0, 0, 1281, 720}, 1281, 720, 0, 0, 1280, 720},
      {"width limit 17", {0, 0, 17, 40}, 100, 100, 0, 0, 16, 40},
      {"negative x", {-5, 0, 100, 40}, 200, 40, 0, 0, 94, 40},
      {"client wider than the frame", {50, 2, 100, 40}, 120, 40, 50, 2, 70, 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = {};
    std::error_code ec;
    fs::remove(poster_, ec);
    // Frame time 5000 and 12 padding bytes per row. The expected pitch is the frame's own pitch,
    // padding included.
    const auto input = make_frame(c.frame_w, c.frame_h, 5'000, 12);
    {
      auto recorder = make(c.crop);
      bool stop = false;
      const auto handled = recorder.on_frame_arrived(input.frame, stop);
      ASSERT_TRUE(handled) << handled.error().full_text();
      EXPECT_FALSE(stop);
    }  // the poster is written by the time the recorder is gone
    ASSERT_EQ(log_.opened, (decltype(log_.opened){{c.w, c.h}}));
    ASSERT_EQ(log_.writes.size(), 1u);
    const auto& write = log_.writes[0];
    EXPECT_TRUE(write.top_down);
    // With the packing fake, an equal pitch shows that the encoder got a view into the captured
    // frame rather than a copied cut-out.
    EXPECT_EQ(write.pitch, input.frame.pitch);
    EXPECT_EQ(write.time, 5'000);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = &write.pixels[(y * c.w + x) * 4];
      return Bytes(p, p + 4);
    };
    // The first and last written pixels must be the frame's pixels at the crop's corners. For
    // example, the bordered window's first pixel is frame (8, 31).
    EXPECT_EQ(at(0, 0), frame_pixel(c.x0, c.y0, 0));
    EXPECT_EQ(at(c.w - 1, c.h - 1), frame_pixel(c.x0 + c.w - 1, c.y0 + c.h - 1, 0));
    const auto poster = decode_image_file(poster_);
    ASSERT_TRUE(poster) << poster.error().full_text();
    EXPECT_EQ(poster->width, c.w);
    EXPECT_EQ(poster->height, c.h);
  }
}

// The capture reuses its buffer for the next frame while the poster is still being encoded:
// the poster must show the first frame all the same.
TEST_F(ClipRecorderTest, PosterShowsTheFirstFrameWhenTheBufferIsReused) {
  auto input = make_frame(64, 48, 0);
  std::fill(input.pixels.begin(), input.pixels.end(), 0xFF);  // white
  {
    auto recorder = make({0, 0, 64, 48});
    bool stop = false;
    ASSERT_TRUE(recorder.on_frame_arrived(input.frame, stop));
    // The same buffer is overwritten after the first frame has been handed over, as a reusing
    // capture would do.
    std::fill(input.pixels.begin(), input.pixels.end(), 0x00);  // black
    input.frame.time_100ns = 1;
    ASSERT_TRUE(recorder.on_frame_arrived(input.frame, stop));
  }
  const auto poster = decode_image_file(poster_);
  ASSERT_TRUE(poster) << poster.error().full_text();
  const auto& samples = std::get<0>(poster->samples);
  // This samples row 24, column 32, the centre of the 64x48 poster. A value above 240 allows for
  // JPEG loss while ruling out the later black frame.
  EXPECT_GT(samples[(24 * 64 + 32) * poster->channels], 240);
}

// A poster that cannot be written ends the run, at the latest when the clip is due to finish,
// and the clip is then not finished.
TEST_F(ClipRecorderTest, PosterFailureEndsTheRun) {
  // The parent directory does not exist, so writing the poster fails.
  poster_ = dir_ / "missing" / "clip-1.jpg";
  auto recorder = make({0, 0, 64, 48});
  bool stop = false;
  Result<void> handled;
  // The loop stops at the first failure. Moving now_ 3 s makes the second frame due to finish, so
  // the failure shows up by then at the latest.
  for (int n = 0; n < 2 && handled; ++n) {
    handled = recorder.on_frame_arrived(make_frame(64, 48, n).frame, stop);
    now_ += 3s;
  }
  ASSERT_FALSE(handled);
  EXPECT_EQ(log_.finished, 0);
}

TEST_F(ClipRecorderTest, LogsTheCutOutOnce) {
  const fs::path log_path = dir_ / "dual-recording.log";
  set_log_file(log_path);
  auto recorder = make({8, 31, 1280, 720});
  bool stop = false;
  // Two frames are recorded, yet the log must hold exactly one line. Whatever comes before the
  // first space is not compared.
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(1296, 759, 0).frame, stop));
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(1296, 759, 1).frame, stop));
  const std::string line =
      "録画: フレーム 1296x759 / クライアント範囲 ClientCrop { x: 8, y: 31, w: 1280, h: 720 } → "
      "切り出し (8,31) 1280x720\n";
  const std::string logged = test::file_contents(log_path);
  ASSERT_NE(logged.find(' '), std::string::npos);
  EXPECT_EQ(logged.substr(logged.find(' ') + 1), line);
}

TEST_F(ClipRecorderTest, FirstFrameTooSmallFailsWithoutWritingAnything) {
  const struct {
    ClientCrop crop;
    std::uint32_t frame_w, frame_h;
    const char* sizes;
  } cases[] = {
      {{0, 0, 15, 40}, 100, 100, "14×40"},
      {{0, 0, 800, 600}, 800, 15, "800×14"},
      {{0, 0, 0, 0}, 0, 0, "0×0"},  // minimized: no pixels at all
  };
  for (const auto& c : cases) {
    auto recorder = make(c.crop);
    bool stop = false;
    const auto handled = recorder.on_frame_arrived(make_frame(c.frame_w, c.frame_h, 0).frame, stop);
    ASSERT_FALSE(handled);
    // The message gives the size after rounding down to even. For example, a crop 15 wide becomes
    // 14, and a 15-row frame becomes 14 rows.
    EXPECT_EQ(handled.error().full_text(),
              std::string("録画できる大きさがありません（") + c.sizes +
                  "）。VRChat のウィンドウが最小化されているか、小さすぎます");
  }
  // No encoder is opened and the directory stays empty across all three cases.
  EXPECT_TRUE(log_.opened.empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Frames at 0, 1.0, 2.9 and 3.0 s after the first, then a late one: the clip holds the first
// four with their own capture times; the 3.0 s frame finishes it and stops the run; the late
// frame neither opens a new encoder over the finished file nor writes anything.
TEST_F(ClipRecorderTest, FinishesAfterThreeSecondsAndIgnoresLateFrames) {
  // Capture times are in 100 ns units, so 9'999'000 is 0.9999 s after the first. The end is
  // decided by the recorder clock, not by capture times: the frame at 3000 ms stops the run,
  // although its capture time is just under 3 s.
  auto recorder = make({0, 0, 64, 48});
  const struct {
    std::chrono::milliseconds at;
    std::int64_t capture_time;
    bool stop;
  } frames[] = {
      {0ms, 77'000'000, false},
      {1000ms, 77'000'000 + 9'999'000, false},
      {2900ms, 77'000'000 + 28'999'000, false},
      {3000ms, 77'000'000 + 29'999'000, true},
  };
  const auto start = now_;
  for (const auto& f : frames) {
    now_ = start + f.at;
    bool stop = false;
    ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, f.capture_time).frame, stop));
    EXPECT_EQ(stop, f.stop) << f.at.count();
    EXPECT_EQ(log_.finished, f.stop ? 1 : 0);
  }
  ASSERT_EQ(log_.writes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(log_.writes[i].time, frames[i].capture_time);

  now_ = start + 3100ms;
  bool stop = false;
  // A frame after the finish returns success with stop still set, and opens, writes, finishes and
  // discards nothing.
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 99'000'000).frame, stop));
  EXPECT_TRUE(stop);
  EXPECT_EQ(log_.opened.size(), 1u);
  EXPECT_EQ(log_.writes.size(), 4u);
  EXPECT_EQ(log_.finished, 1);
  EXPECT_EQ(log_.discarded, 0);
}

// A frame captured 1.3 s in but held up until past the clip's end (a busy machine, the
// encoder's full queue): its picture also stands at the clip's end, so the clip lasts 3 s.
// One that ends the clip within a tenth of a second of its end is written once.
TEST_F(ClipRecorderTest, AFrameHeldUpPastTheEndStandsUntilTheClipsEnd) {
  const struct {
    std::int64_t capture_time;
    std::vector<std::int64_t> written;
  } rows[] = {
      {13'000'000, {0, 13'000'000, 30'000'000}},
      {29'500'000, {0, 29'500'000}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.capture_time);
    log_ = {};
    auto recorder = make({0, 0, 64, 48}, false);
    const auto start = now_;
    bool stop = false;
    ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 0).frame, stop));
    now_ = start + 3200ms;
    ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, row.capture_time).frame, stop));
    EXPECT_TRUE(stop);
    std::vector<std::int64_t> written;
    for (const auto& write : log_.writes) written.push_back(write.time);
    EXPECT_EQ(written, row.written);
    // The repeated write at the end carries the held-up frame's picture.
    EXPECT_EQ(log_.writes.back().pixels, log_.writes[1].pixels);
    EXPECT_EQ(log_.finished, 1);
    // now_ is reset so the next row starts from the same instant.
    now_ = start;
  }
}

TEST_F(ClipRecorderTest, ShrunkWindowIsFittedTopLeftAndTinyFramesSkipped) {
  auto recorder = make({0, 0, 64, 48});
  bool stop = false;
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 0).frame, stop));
  // A frame of 41x30 is fitted as 40x30 into the top-left of the 64x48 encoder size. The rest is
  // black, alpha is 255, and the result is written bottom-up.
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(41, 30, 1).frame, stop));
  // A frame 15 wide is below the minimum width. It is dropped without an error and without a
  // write.
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(15, 30, 2).frame, stop));  // skipped
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 3).frame, stop));

  ASSERT_EQ(log_.writes.size(), 3u);
  EXPECT_EQ(log_.opened.size(), 1u);
  const auto& fitted = log_.writes[1];
  EXPECT_FALSE(fitted.top_down);
  EXPECT_EQ(fitted.time, 1);
  EXPECT_EQ(pixel_bottom_up(fitted.pixels, 64, 48, 0, 0), frame_pixel(0, 0, 255));
  EXPECT_EQ(pixel_bottom_up(fitted.pixels, 64, 48, 39, 29), frame_pixel(39, 29, 255));
  for (const auto& [x, y] : {std::pair{40u, 0u}, {63u, 29u}, {0u, 30u}, {63u, 47u}}) {
    EXPECT_EQ(pixel_bottom_up(fitted.pixels, 64, 48, x, y), (Bytes{0, 0, 0, 255})) << x << "," << y;
  }
  EXPECT_TRUE(log_.writes[2].top_down);  // back to the whole-frame path
  EXPECT_EQ(log_.writes[2].time, 3);

  // Grown: the encoder's size is taken from its top left, still in place.
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(80, 60, 4).frame, stop));
  ASSERT_EQ(log_.writes.size(), 4u);
  const auto& grown = log_.writes[3];
  EXPECT_TRUE(grown.top_down);
  EXPECT_EQ(grown.pitch, 80u * 4);
  // The last packed pixel is frame (63, 47), which shows the view stops at the encoder's size.
  EXPECT_EQ(Bytes(grown.pixels.end() - 4, grown.pixels.end()), frame_pixel(63, 47, 0));

  ASSERT_TRUE(recorder.on_window_closed());  // waits for the poster
  const auto poster = decode_image_file(poster_);
  ASSERT_TRUE(poster);
  // The poster keeps the first frame's size of 64x48 whatever the later frames were.
  EXPECT_EQ(poster->width, 64u);
  EXPECT_EQ(poster->height, 48u);
}

TEST_F(ClipRecorderTest, ClosedWindowDiscardsTheEncoderOnce) {
  auto recorder = make({0, 0, 64, 48});
  bool stop = false;
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 0).frame, stop));
  // Closing the window discards the encoder once. After that, frames return success but are
  // ignored, and nothing is finished.
  ASSERT_TRUE(recorder.on_window_closed());
  EXPECT_EQ(log_.discarded, 1);
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 1).frame, stop));
  EXPECT_EQ(log_.opened.size(), 1u);
  EXPECT_EQ(log_.writes.size(), 1u);
  EXPECT_EQ(log_.finished, 0);
}

TEST_F(ClipRecorderTest, DroppedRecorderDiscardsItsEncoder) {
  {
    // Destroying the recorder with an unfinished clip discards the encoder instead of finishing
    // it.
    auto recorder = make({0, 0, 64, 48});
    bool stop = false;
    ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 0).frame, stop));
  }
  EXPECT_EQ(log_.discarded, 1);
  EXPECT_EQ(log_.finished, 0);
}

TEST_F(ClipRecorderTest, ErrorsEndTheRun) {
  const std::string pitch_error = "フレームの行のピッチが足りません（pitch=100）";
  const struct {
    const char* name;
    ClientCrop crop;
    // A pitch of 100 is shorter than a row of 64*4 = 256 bytes. The cases without a poster reach
    // the crop path, and the last case shows the whole-frame path with a poster checks the pitch
    // too. No case leaves a poster file.
    std::size_t pitch;  // 0: the frame's own
    const char* open_error;
    const char* write_error;
    bool poster;
    std::string expected;
  } cases[] = {
      {"encoder cannot be created", {0, 0, 64, 48}, 0, "cannot open", nullptr, true, "cannot open"},
      {"frame cannot be sent", {0, 2, 64, 40}, 0, nullptr, "disk full", false, "disk full"},
      {"whole frame cannot be sent", {0, 0, 64, 48}, 0, nullptr, "disk full", false, "disk full"},
      {"crop rows shorter than the pitch says",
       {0, 2, 64, 40},
       100,
       nullptr,
       nullptr,
       false,
       pitch_error},
      {"whole-frame poster rows shorter", {0, 0, 64, 48}, 100, nullptr, nullptr, true, pitch_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = {};
    if (c.open_error) log_.open_error = Error::message(c.open_error);
    if (c.write_error) log_.write_error = Error::message(c.write_error);
    auto recorder = make(c.crop, c.poster);
    auto input = make_frame(64, 48, 0);
    if (c.pitch != 0) input.frame.pitch = c.pitch;
    bool stop = false;
    const auto handled = recorder.on_frame_arrived(input.frame, stop);
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().full_text(), c.expected);
    EXPECT_FALSE(fs::exists(poster_));
  }
}

TEST_F(ClipRecorderTest, FinishErrorEndsTheRun) {
  log_.finish_error = Error::message("trailer");
  auto recorder = make({0, 0, 64, 48});
  bool stop = false;
  ASSERT_TRUE(recorder.on_frame_arrived(make_frame(64, 48, 0).frame, stop));
  now_ += 3s;
  // The frame that reaches three seconds calls finish. That frame returns finish's error, after
  // exactly one finish call.
  const auto handled = recorder.on_frame_arrived(make_frame(64, 48, 1).frame, stop);
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error().full_text(), "trailer");
  EXPECT_EQ(log_.finished, 1);
}

// The whole chain with the real encoder: a bordered window captured at 30 frames per second
// until the recorder stops the run.
TEST(ClipRecorderWithEncoder, RecordsAThreeSecondClientAreaClip) {
  const fs::path dir = test::make_temp_dir();
  auto now = std::chrono::steady_clock::time_point{50s};
  // The frame is 656x399 and the client area is 640x360 at (8, 31), so the crop trims the borders
  // on every side.
  ClipRecorder recorder(dir / "clip.mp4", dir / "clip.jpg", {8, 31, 640, 360},
                        open_prepared_video_encoder, [&] { return now; });
  auto input = make_frame(656, 399, 0);
  bool stop = false;
  int frames = 0;
  for (; !stop && frames < 200; ++frames) {
    // Capture times step by 333'333 units of 100 ns, about 1/30 s, while the clock steps by
    // 33'333'334 ns. Frame 90 arrives at 3.00000006 s, the first frame at or past 3 s, so the loop
    // ends after 91 frames.
    input.frame.time_100ns = 900'000'000'000 + frames * 333'333;
    // One byte is flipped in a different row each frame, so the encoder sees a changing picture.
    input.pixels[(frames % 300) * input.frame.pitch + 40] ^= 0xFF;  // something moves
    const auto handled = recorder.on_frame_arrived(input.frame, stop);
    ASSERT_TRUE(handled) << handled.error().full_text();
    now += 33'333'334ns;
  }
  EXPECT_EQ(frames, 91);

  const auto probe = test::probe_video(dir / "clip.mp4");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codec_name, "h264");
  EXPECT_EQ(probe->width, 640);
  EXPECT_EQ(probe->height, 360);
  // A start time of 0, although capture times begin at 900'000'000'000, shows that timestamps are
  // taken relative to the first frame.
  EXPECT_EQ(probe->start_time, 0.0);
  EXPECT_NEAR(probe->duration, 3.0, 0.1);
  EXPECT_EQ(probe->frames, 91);
  EXPECT_EQ(probe->other_streams, 0);
  const auto poster = decode_image_file(dir / "clip.jpg");
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->width, 640u);
}

}  // namespace
}  // namespace velquist
