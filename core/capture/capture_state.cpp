/*
 * Moves a CaptureState between its variants: Armed becomes Recording when a capture starts, and
 * Recording becomes Ready or goes back to Armed when it ends, carrying the same target along each
 * time.
 */
#include "core/capture/capture_state.h"

#include <utility>

namespace velquist {

std::optional<std::string> unposted_reason(const CaptureState& state) {
  const auto* ready = std::get_if<CaptureState::Ready>(&state.value);
  return ready != nullptr ? ready->unposted : std::nullopt;
}

bool start_if_armed(CaptureState& state) {
  auto* armed = std::get_if<CaptureState::Armed>(&state.value);
  if (armed == nullptr) return false;
  // The target is moved out before the assignment destroys the variant that holds it.
  CaptureTarget target = std::move(armed->target);
  state.value = CaptureState::Recording{std::move(target)};
  return true;
}

CaptureSessionMode finish_capture(CaptureState& state, std::optional<CaptureOutput> output) {
  auto* recording = std::get_if<CaptureState::Recording>(&state.value);
  if (recording == nullptr) return CaptureSessionMode::Nothing;
  CaptureTarget target = std::move(recording->target);
  if (!output) {
    // The slot stays armed, so start_if_armed can start a new recording for it.
    state.value = CaptureState::Armed{std::move(target)};
    return CaptureSessionMode::RecordingFailed;
  }
  // selfie_note and selfie_start are not kept in the clip; only the paths move across.
  state.value = CaptureState::Ready{
      CapturedClip{std::move(target), std::move(output->video), std::move(output->poster),
                   std::move(output->selfie_video), std::move(output->selfie_poster)}};
  return CaptureSessionMode::ClipReady;
}

}  // namespace velquist
