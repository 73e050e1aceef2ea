#include "platform/video/video_encoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <cstdlib>
#include <vector>

#include "tests/support/mp4_durations.h"
#include "tests/support/temp_home.h"
#include "tests/support/video_probe.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFrameStep = 333'333;  // 100-ns units
constexpr std::int64_t kBase = 1'234'567'890'123'456;

// A moving BGRA picture, top-down with `pitch`: the top half red, the bottom half blue, and a
// white square that moves with `n`.
std::vector<std::uint8_t> picture(int width, int height, std::size_t pitch, int n) {
  std::vector<std::uint8_t> pixels(pitch * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[y * pitch + x * 4];
      const bool square = x >= n * 2 % width && x < n * 2 % width + 16 && y >= 8 && y < 24;
      p[0] = square ? 255 : (y < height / 2 ? 0 : 255);
      p[1] = square ? 255 : 0;
      p[2] = square ? 255 : (y < height / 2 ? 255 : 0);
      p[3] = 0;  // the alpha byte is ignored
    }
  }
  return pixels;
}

// The same picture packed with its rows stored bottom-up.
std::vector<std::uint8_t> bottom_up(const std::vector<std::uint8_t>& top_down, int width,
                                    int height) {
  std::vector<std::uint8_t> out(top_down.size());
  const std::size_t row = width * 4;
  for (int y = 0; y < height; ++y) {
    std::copy_n(&top_down[y * row], row, &out[(height - 1 - y) * row]);
  }
  return out;
}

std::unique_ptr<VideoEncoder> open_or_die(const fs::path& path, int width, int height,
                                          PreparedConversionPtr prepared = nullptr) {
  auto encoder = prepared ? open_prepared_video_encoder(path, width, height, std::move(prepared))
                          : open_video_encoder(path, width, height);
  if (!encoder) ADD_FAILURE() << encoder.error().full_text();
  return encoder ? std::move(*encoder) : nullptr;
}

TEST(VideoEncoder, ThreeSecondClipIsH264Mp4WithTimesFromTheFirstFrame) {
  const fs::path path = test::make_temp_dir() / "clip.mp4";
  auto encoder = open_or_die(path, 640, 360);
  ASSERT_TRUE(encoder);
  for (int n = 0; n < 90; ++n) {
    const auto pixels = bottom_up(picture(640, 360, 640 * 4, n), 640, 360);
    ASSERT_TRUE(encoder->write_bottom_up(pixels, kBase + n * kFrameStep));
  }
  ASSERT_TRUE(encoder->finish());

  const auto probe = test::probe_video(path);
  ASSERT_TRUE(probe);
  EXPECT_NE(probe->format_name.find("mp4"), std::string::npos) << probe->format_name;
  EXPECT_EQ(probe->codec_name, "h264");
  EXPECT_EQ(probe->pix_fmt, "yuv420p");
  EXPECT_EQ(probe->sample_aspect_ratio, "1:1");
  EXPECT_EQ(probe->width, 640);
  EXPECT_EQ(probe->height, 360);
  EXPECT_EQ(probe->start_time, 0.0);
  EXPECT_NEAR(probe->duration, 3.0, 0.1);
  EXPECT_EQ(probe->frames, 90);
  EXPECT_EQ(probe->video_streams, 1);
  EXPECT_EQ(probe->other_streams, 0);
}

// Every duration the file states is the end of its last frame, exactly: a player that takes
// the movie's duration (WebKit does) and one that takes the track's samples must agree, or the
// player waits at the last frame for a time that never comes. The capture's clock gives frames
// at any rate and drops some on a loaded machine.
TEST(VideoEncoder, TheFilesDurationsAreTheEndOfItsLastFrame) {
  const fs::path dir = test::make_temp_dir();
  // 100-ns times after the first frame's; each timeline's frames are recorded as they come.
  const auto steady = [](int frames, std::int64_t step) {
    std::vector<std::int64_t> times;
    for (int n = 0; n < frames; ++n) times.push_back(n * step);
    return times;
  };
  std::vector<std::int64_t> dropped = steady(94, kFrameStep);
  dropped.erase(dropped.begin() + 40, dropped.begin() + 52);  // a stall of 13 frame times
  dropped.erase(dropped.end() - 3, dropped.end() - 1);        // the last frame came late
  const struct {
    const char* name;
    std::vector<std::int64_t> times;
  } timelines[] = {
      {"24 frames/s", steady(72, 10'000'000 / 24)},
      {"30 frames/s", steady(90, kFrameStep)},
      {"60 frames/s", steady(180, 10'000'000 / 60)},
      {"30 frames/s with frames dropped", dropped},
  };
  int run = 0;
  for (const auto& timeline : timelines) {
    SCOPED_TRACE(timeline.name);
    const fs::path path = dir / ("clip-" + std::to_string(run++) + ".mp4");
    auto encoder = open_or_die(path, 64, 48);
    ASSERT_TRUE(encoder);
    const auto pixels = bottom_up(picture(64, 48, 64 * 4, 1), 64, 48);
    for (const std::int64_t time : timeline.times) {
      ASSERT_TRUE(encoder->write_bottom_up(pixels, kBase + time));
    }
    ASSERT_TRUE(encoder->finish());

    std::string why;
    const auto d = test::read_mp4_durations(path, &why);
    ASSERT_TRUE(d) << why;
    EXPECT_EQ(d->samples, timeline.times.size());
    // The last frame is shown, for at most one frame time at the clip's rate.
    const std::int64_t last = timeline.times.back();
    EXPECT_TRUE(d->samples_end * 10'000'000 >
                    static_cast<std::uint64_t>(last) * d->media_timescale &&
                d->samples_end * 10'000'000 <=
                    static_cast<std::uint64_t>(last + kFrameStep + 1) * d->media_timescale)
        << d->samples_end << " / " << d->media_timescale << " after a last frame at " << last;
    const auto at_end = [&](std::uint64_t value, std::uint32_t timescale) {
      return test::same_time(value, timescale, d->samples_end, d->media_timescale);
    };
    EXPECT_TRUE(at_end(d->media_duration, d->media_timescale)) << d->media_duration;
    EXPECT_TRUE(at_end(d->movie_duration, d->movie_timescale))
        << d->movie_duration << " / " << d->movie_timescale << " against " << d->samples_end
        << " / " << d->media_timescale;
    EXPECT_TRUE(at_end(d->track_duration, d->movie_timescale)) << d->track_duration;
    for (const std::uint64_t edit : d->edit_durations) {
      EXPECT_TRUE(at_end(edit, d->movie_timescale)) << edit;
    }
  }
}

// Both entry points keep the picture upright: red on top, blue at the bottom; so does an encoder
// that took over a conversion prepared for its size (its frames and x264 made ready
// beforehand), or one handed a conversion of another size.
TEST(VideoEncoder, TopDownAndBottomUpFramesAreUpright) {
  constexpr int kW = 64, kH = 48;
  const fs::path dir = test::make_temp_dir();
  const std::size_t padded_pitch = kW * 4 + 32;
  const struct {
    bool top_down;
    int prepared_w;  // 0: none
    int prepared_h;
  } cases[] = {{true, 0, 0},    {false, 0, 0},   {true, kW, kH},
               {false, kW, kH}, {true, 128, 96}, {false, kW, kH + 2}};
  int run = 0;
  for (const auto& c : cases) {
    const bool top_down = c.top_down;
    SCOPED_TRACE(std::string(top_down ? "top-down" : "bottom-up") + ", prepared " +
                 std::to_string(c.prepared_w) + "x" + std::to_string(c.prepared_h));
    const fs::path path = dir / ("clip-" + std::to_string(run++) + ".mp4");
    PreparedConversionPtr prepared;
    if (c.prepared_w != 0) {
      prepared = prepare_conversion(c.prepared_w, c.prepared_h);
      ASSERT_TRUE(prepared);
    }
    auto encoder = open_or_die(path, kW, kH, std::move(prepared));
    ASSERT_TRUE(encoder);
    for (int n = 0; n < 3; ++n) {
      const std::int64_t time = n * kFrameStep;
      const auto written =
          top_down ? encoder->write_top_down(picture(kW, kH, padded_pitch, 20), padded_pitch, time)
                   : encoder->write_bottom_up(bottom_up(picture(kW, kH, kW * 4, 20), kW, kH), time);
      ASSERT_TRUE(written) << written.error().full_text();
    }
    ASSERT_TRUE(encoder->finish());

    const auto rgb = test::decode_frame_rgb(path);
    ASSERT_EQ(rgb.size(), std::size_t{kW} * kH * 3);
    const auto at = [&](int x, int y) { return &rgb[(y * kW + x) * 3]; };
    const std::uint8_t* top = at(kW / 2, kH / 2 - 8);
    const std::uint8_t* bottom = at(kW / 2, kH - 4);
    const std::uint8_t* square = at(48, 16);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_GT(square[1], 200);  // the white square, near the top left
  }
}

TEST(VideoEncoder, DiscardKeepsAPlayableFileWithTheFramesReceived) {
  const fs::path path = test::make_temp_dir() / "closed.mp4";
  auto encoder = open_or_die(path, 320, 240);
  ASSERT_TRUE(encoder);
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(
        encoder->write_top_down(picture(320, 240, 320 * 4, n), 320 * 4, kBase + n * kFrameStep));
  }
  encoder->discard();
  const auto probe = test::probe_video(path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codec_name, "h264");
  EXPECT_EQ(probe->frames, 5);
  EXPECT_FALSE(encoder->write_top_down(picture(320, 240, 320 * 4, 0), 320 * 4, kBase));
}

TEST(VideoEncoder, DiscardWithoutFramesLeavesNoFile) {
  const fs::path path = test::make_temp_dir() / "empty.mp4";
  {
    auto encoder = open_or_die(path, 320, 240);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(fs::exists(path));
  }  // the destructor discards
  EXPECT_FALSE(fs::exists(path));
}

TEST(VideoEncoder, RefusesBadSizesAndShortFrames) {
  const fs::path dir = test::make_temp_dir();
  for (const auto& [w, h] : {std::pair{0, 240}, {321, 240}, {320, 239}}) {
    const auto encoder = open_video_encoder(dir / "odd.mp4", w, h);
    EXPECT_FALSE(encoder) << w << "x" << h;
  }
  EXPECT_FALSE(open_video_encoder(dir / "missing" / "clip.mp4", 320, 240));
  EXPECT_TRUE(fs::is_empty(dir));

  auto encoder = open_or_die(dir / "short.mp4", 32, 32);
  ASSERT_TRUE(encoder);
  const std::vector<std::uint8_t> short_frame(32 * 32 * 4 - 1);
  EXPECT_FALSE(encoder->write_bottom_up(short_frame, 0));
  EXPECT_FALSE(encoder->write_top_down(short_frame, 32 * 4, 0));
  EXPECT_FALSE(encoder->write_top_down(std::vector<std::uint8_t>(32 * 32 * 4), 31 * 4, 0));
}

// A disk that fills up: the failure is reported by a later call, and a discarded file that
// cannot be completed is deleted.
TEST(VideoEncoder, WriteFailureIsReportedAndTheBrokenFileDeleted) {
  const fs::path dir = test::make_temp_dir();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 48 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::srand(7);
  std::vector<std::uint8_t> noise(320 * 240 * 4);
  bool failed = false;
  for (const bool discarding : {false, true}) {
    const fs::path path = dir / (discarding ? "discarded.mp4" : "finished.mp4");
    auto encoder = open_or_die(path, 320, 240);
    ASSERT_TRUE(encoder);
    bool write_failed = false;
    for (int n = 0; n < 90 && !write_failed; ++n) {
      for (auto& byte : noise) byte = static_cast<std::uint8_t>(std::rand());
      write_failed = !encoder->write_bottom_up(noise, n * kFrameStep);
    }
    if (discarding) {
      encoder->discard();
      EXPECT_FALSE(fs::exists(path));
    } else {
      failed = write_failed || !encoder->finish();
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace velquist
