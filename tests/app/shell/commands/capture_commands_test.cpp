// The page's capture and clip commands through the real dispatcher: cancelling and retaking
// the capture in hand, the last posted clip's bytes, posting the staged clip.
#include "app/shell/commands/capture_commands.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/messages.h"
#include "tests/support/command_runner.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error_json;

constexpr std::uint64_t kNow = 1'767'225'600'000;  // the fake clock's wall time

class CaptureCommandsTest : public ::testing::Test {
 protected:
  fs::path clips() const { return fixture.paths().clips_dir; }

  fs::path touch(const fs::path& path, std::size_t size = 1) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }

  // A Ready clip whose four files exist inside the clips folder.
  CapturedClip ready(const CaptureTarget& target) {
    CapturedClip clip{target, touch(clips() / "clip-1.mp4"), touch(clips() / "clip-1.jpg"),
                      touch(clips() / "clip-1-selfie.mp4"), touch(clips() / "clip-1-selfie.jpg")};
    EngineLock state = fixture.engine().lock_state();
    state->capture.value = CaptureState::Ready{clip};
    state->preview = ClipPreview{"data:image/jpeg;base64,AA=="};
    return clip;
  }

  static bool any_exists(const CapturedClip& clip) {
    return fs::exists(clip.video) || fs::exists(clip.poster) || fs::exists(*clip.selfie_video) ||
           fs::exists(*clip.selfie_poster);
  }

  ScopedUiLanguage language{UiLanguage::En};
  test::EngineFixture fixture;
  test::CommandRunner commands{fixture};
};

const CaptureTarget kTarget{"2026-01-01",  "9",           SlotKind::Hourly,
                            kNow + 60'000, kNow + 30'000, true};

// Each of the three states that hold no Ready clip is cancelled in turn, and each cancel must
// answer null, leave the default (idle) capture state and clear the preview.
TEST_F(CaptureCommandsTest, CancelCaptureEndsInIdleFromEveryStateAndDeletesOnlyAReadyClipsFiles) {
  const CaptureState before[] = {
      CaptureState{},
      CaptureState{CaptureState::Armed{kTarget}},
      CaptureState{CaptureState::Recording{kTarget}},
  };
  // The clip-0 file is checked at the end: cancelling with no Ready clip must not delete anything
  // in the clips folder.
  const fs::path unrelated = touch(clips() / "clip-0.mp4");
  for (const CaptureState& state : before) {
    // Each of these two statements takes its own lock, which is released at the end of the
    // statement. An engaged but empty preview is set so that clearing it can be seen.
    fixture.engine().lock_state()->capture = state;
    fixture.engine().lock_state()->preview = ClipPreview{};
    EXPECT_EQ(commands.json("cancel_capture"), nullptr);
    EXPECT_EQ(fixture.copy_state().capture, CaptureState{});
    EXPECT_FALSE(fixture.copy_state().preview);
  }
  EXPECT_TRUE(fs::exists(unrelated));

  // A poster outside the clips folder is never the tool's to delete.
  CapturedClip clip = ready(kTarget);
  // The poster goes into a separate temporary folder, so it lies outside the clips folder.
  const fs::path outside = touch(test::make_temp_dir("elsewhere") / "poster.jpg");
  // The Ready clip is replaced by one whose video lies inside the clips folder and whose poster
  // lies outside it, with no selfie paths. Only the video may be deleted.
  fixture.engine().lock_state()->capture.value =
      CaptureState::Ready{CapturedClip{kTarget, clip.video, outside}};
  EXPECT_EQ(commands.json("cancel_capture"), nullptr);
  EXPECT_EQ(fixture.copy_state().capture, CaptureState{});
  EXPECT_FALSE(fs::exists(clip.video));
  EXPECT_TRUE(fs::exists(outside));
  // Each of the four cancels posts one status, including the three that had no clip.
  EXPECT_EQ(fixture.shell.statuses().size(), 4u);
}

// The first of kTarget's two times, kNow + 60'000, serves as the deadline. Each case pairs a
// service clock and an account moment with the expected result: re-armed for the same target, or
// idle.
TEST_F(CaptureCommandsTest, RetakeCaptureReArmsWhileTheSlotIsOpenElseEndsIdle) {
  const struct {
    const char* what;
    CaptureTarget target;
    std::optional<std::string> moment_day;
    std::deque<std::int64_t> samples;
    bool armed;
  } cases[] = {
      {"deadline ahead", kTarget, "2026-01-02", {}, true},
      // The service clock runs 60 s ahead: the deadline is now.
      {"deadline reached on the service clock", kTarget, std::nullopt, {60'000, 60'000, 1}, false},
      {"deadline passed", {"2026-01-01", "9", SlotKind::Hourly, kNow - 1}, std::nullopt, {}, false},
      {"no deadline, no moment", {"2026-01-01", "now", SlotKind::Now}, std::nullopt, {}, true},
      {"no deadline, same day", {"2026-01-01", "now", SlotKind::Now}, "2026-01-01", {}, true},
      {"no deadline, another day", {"2026-01-01", "now", SlotKind::Now}, "2026-01-02", {}, false},
  };
  for (const auto& c : cases) {
    {
      EngineLock state = fixture.engine().lock_state();
      state->of_server.clock_samples = c.samples;
      state->of_account.moment.reset();
      if (c.moment_day) {
        state->of_account.moment = Moment{};
        state->of_account.moment->day = *c.moment_day;
      }
    }
    // The clip-1 files are recreated for every case, because each retake deletes them.
    const CapturedClip clip = ready(c.target);
    // Statuses are cleared so that the count checked below belongs to this case alone.
    fixture.shell.clear();
    EXPECT_EQ(commands.json("retake_capture"), nullptr) << c.what;
    const EngineState after = fixture.copy_state();
    const CaptureState expected =
        c.armed ? CaptureState{CaptureState::Armed{c.target}} : CaptureState{};
    EXPECT_EQ(after.capture, expected) << c.what;
    EXPECT_FALSE(after.preview) << c.what;
    // The clip's files are deleted whether the slot re-arms or ends idle.
    EXPECT_FALSE(any_exists(clip)) << c.what;
    EXPECT_EQ(fixture.shell.statuses().size(), 1u) << c.what;
  }
}

// Without a Ready clip, a retake must leave the capture state untouched, keep the preview it was
// given, and post no status.
TEST_F(CaptureCommandsTest, RetakeCaptureWithoutAReadyClipChangesNothingAndStaysQuiet) {
  for (const CaptureState& state : {CaptureState{}, CaptureState{CaptureState::Armed{kTarget}},
                                    CaptureState{CaptureState::Recording{kTarget}}}) {
    fixture.engine().lock_state()->capture = state;
    fixture.engine().lock_state()->preview = ClipPreview{};
    EXPECT_EQ(commands.json("retake_capture"), nullptr);
    EXPECT_EQ(fixture.copy_state().capture, state);
    EXPECT_TRUE(fixture.copy_state().preview);
  }
  EXPECT_TRUE(fixture.shell.statuses().empty());
}

// settle_retaken_capture runs here on a bare EngineState with no fixture, so the paths under /c
// need not exist.
TEST(RetakenCaptureTest, ANewerStateSetWhileTheFilesWereDeletedIsLeftAlone) {
  const CapturedClip taken{kTarget, "/c/clip-1.mp4", "/c/clip-1.jpg"};
  const CaptureState newer[] = {
      CaptureState{CaptureState::Ready{CapturedClip{kTarget, "/c/clip-2.mp4", "/c/clip-2.jpg"}}},
      CaptureState{CaptureState::Armed{CaptureTarget{"2026-01-01", "10", SlotKind::Hourly}}},
      CaptureState{},
  };
  for (const CaptureState& capture : newer) {
    // Every newer state is tried at two service times: kNow, and kNow + 60'000, which reaches
    // kTarget's deadline. Neither time may change the state or drop the preview, because the
    // capture no longer holds the clip that was taken.
    for (std::uint64_t service_now : {kNow, kNow + 60'000}) {
      EngineState state;
      state.capture = capture;
      state.preview = ClipPreview{"data:image/jpeg;base64,AA=="};
      settle_retaken_capture(state, taken, service_now);
      EXPECT_EQ(state.capture, capture);
      EXPECT_TRUE(state.preview);
    }
  }
}

TEST_F(CaptureCommandsTest, GetLastClipAnswersTheBytesUpToTheLimit) {
  const std::string prefix = "Could not read the clip: ";
  // The part name is matched case-sensitively, so "Screen" is rejected with a different message
  // than a valid part that has no last clip.
  EXPECT_EQ(commands.json("get_last_clip", {{"part", "Screen"}}),
            error_json(format_message(MessageId{51})));
  EXPECT_EQ(commands.json("get_last_clip", {{"part", "screen"}}),
            error_json(format_message(MessageId{52})));

  fixture.engine().lock_state()->of_account.last_clip = LastClip{1, true, false, false};
  const fs::path last = clips() / "last" / "last.mp4";
  // The file is 12 MiB, or 12,582,912 bytes. Reading exactly this many bytes succeeds, while one
  // byte more fails. The pattern i * 31 % 251 includes zero bytes, so any truncation or text
  // handling would break the comparison.
  std::string bytes(12 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  fs::create_directories(last.parent_path());
  std::ofstream(last, std::ios::binary) << bytes;
  // call() returns the whole CommandAnswer, so the raw-bytes body can be compared byte for byte.
  const CommandAnswer answer = commands.call("get_last_clip", {{"part", "screen"}});
  ASSERT_TRUE(answer.ok);
  ASSERT_TRUE(std::holds_alternative<RawBytes>(answer.body));
  EXPECT_TRUE(std::get<RawBytes>(answer.body).bytes == bytes);

  // Appending one byte makes the file 12 MiB + 1, which is over the limit, so the read is refused
  // with the size message.
  std::ofstream(last, std::ios::binary | std::ios::app) << 'x';
  EXPECT_EQ(commands.json("get_last_clip", {{"part", "screen"}}),
            error_json(prefix + "動画が大きすぎます"));
  // A selfie said to be kept whose file is gone is the system's "not found"; a clip kept
  // without a selfie has none to view.
  EXPECT_EQ(commands.json("get_last_clip", {{"part", "selfie"}}),
            error_json(prefix + "No such file or directory"));
  fixture.engine().lock_state()->of_account.last_clip = LastClip{2, false, true, false};
  EXPECT_EQ(commands.json("get_last_clip", {{"part", "selfie"}}),
            error_json(format_message(MessageId{52})));
  // A non-string part fails in argument parsing, before the handler runs.
  EXPECT_EQ(commands.json("get_last_clip", {{"part", 5}}),
            error_json("invalid args `part` for command `get_last_clip`: invalid type: integer "
                       "`5`, expected a string"));
}

TEST_F(CaptureCommandsTest, PostStagedWithNothingReadyAnswersNullAndChangesNothing) {
  EXPECT_EQ(commands.json("post_staged"), nullptr);
  EXPECT_EQ(fixture.copy_state().capture, CaptureState{});
  EXPECT_TRUE(fixture.shell.statuses().empty());
}

}  // namespace
}  // namespace velquist
