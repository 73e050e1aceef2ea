/*
 * Table tests for the two capture-state transitions. start_if_armed moves only Armed to Recording,
 * keeping the target. finish_capture acts only on Recording: with output it becomes Ready holding
 * the clip's paths, and without output it goes back to Armed on the same target. Every other
 * state, including a Ready clip that is waiting, comes out unchanged, with false or Mode::Nothing
 * as the result. A last case checks that output with no selfie leaves the clip's selfie paths
 * empty.
 */
#include "core/capture/capture_state.h"

#include <gtest/gtest.h>

namespace velquist {
namespace {

using S = CaptureState;
using Mode = CaptureSessionMode;

// kTarget is the target that gets recorded. kOther only appears in states that must stay
// untouched, so any change of target in those cases would show up as a mismatch.
const CaptureTarget kTarget{.day = "2024-05-01",
                            .slot = "h21",
                            .kind = SlotKind::Hourly,
                            .deadline = 1714568400000,
                            .window_end = 1714565100000,
                            .first = true};
const CaptureTarget kOther{.day = "2024-05-01", .slot = "now", .kind = SlotKind::Now};
const CapturedClip kClip{kOther, "/c/clip-1.mp4", "/c/clip-1.jpg"};

// selfie_note is filled in here, but the Ready clip expected from this output holds only the four
// paths and the target, so the note is not carried into the clip.
CaptureOutput output_with_selfie() {
  return {.video = "/c/clip-2.mp4",
          .poster = "/c/clip-2.jpg",
          .selfie_video = "/c/clip-2-selfie.mp4",
          .selfie_poster = "/c/clip-2-selfie.jpg",
          .selfie_note = "ignored",
          .selfie_start = SelfieStart::NoProblem};
}

TEST(StartIfArmed, OnlyArmedStartsARecording) {
  const struct {
    S before;
    bool started;
    S after;
  } cases[] = {
      {{S::Idle{}}, false, {S::Idle{}}},
      {{S::Armed{kTarget}}, true, {S::Recording{kTarget}}},
      {{S::Recording{kTarget}}, false, {S::Recording{kTarget}}},  // a second shutter
      {{S::Ready{kClip}}, false, {S::Ready{kClip}}},              // a waiting clip is kept
  };
  // Each case starts from its own copy of the state, and the copy is then compared whole against
  // the expected state.
  for (const auto& c : cases) {
    S state = c.before;
    EXPECT_EQ(start_if_armed(state), c.started);
    EXPECT_EQ(state, c.after);
  }
}

TEST(FinishCapture, OnlyARecordingChangesState) {
  const CapturedClip ready_clip{kTarget, "/c/clip-2.mp4", "/c/clip-2.jpg", "/c/clip-2-selfie.mp4",
                                "/c/clip-2-selfie.jpg"};
  const struct {
    S before;
    bool with_output;
    Mode mode;
    S after;
  } cases[] = {
      {{S::Recording{kTarget}}, true, Mode::ClipReady, {S::Ready{ready_clip}}},
      {{S::Recording{kTarget}}, false, Mode::RecordingFailed, {S::Armed{kTarget}}},
      {{S::Idle{}}, true, Mode::Nothing, {S::Idle{}}},
      {{S::Idle{}}, false, Mode::Nothing, {S::Idle{}}},
      {{S::Armed{kOther}}, true, Mode::Nothing, {S::Armed{kOther}}},
      {{S::Armed{kOther}}, false, Mode::Nothing, {S::Armed{kOther}}},
      {{S::Ready{kClip}}, true, Mode::Nothing, {S::Ready{kClip}}},
      {{S::Ready{kClip}}, false, Mode::Nothing, {S::Ready{kClip}}},
  };
  for (const auto& c : cases) {
    S state = c.before;
    std::optional<CaptureOutput> output;
    // An absent output gives RecordingFailed. From Recording, that returns the state to Armed with
    // the same target, so the slot can be shot again.
    if (c.with_output) output = output_with_selfie();
    EXPECT_EQ(finish_capture(state, std::move(output)), c.mode);
    EXPECT_EQ(state, c.after);
  }
}

// The expected clip is built from only the video and poster paths, so equality shows both selfie
// fields are left at their defaults even though a note was given.
TEST(FinishCapture, OutputWithoutSelfieLeavesBothSelfiePathsAbsent) {
  S state{S::Recording{kTarget}};
  ASSERT_EQ(finish_capture(state, CaptureOutput{.video = "/c/v.mp4",
                                                .poster = "/c/v.jpg",
                                                .selfie_note = "no sender",
                                                .selfie_start = SelfieStart::NoSender}),
            Mode::ClipReady);
  EXPECT_EQ(state, (S{S::Ready{CapturedClip{kTarget, "/c/v.mp4", "/c/v.jpg"}}}));
}

}  // namespace
}  // namespace velquist
