#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/state/engine.h"
#include "base/clock.h"
#include "base/error.h"

namespace velquist {

// One run of the capture job, on the calling task's thread; the caller waits for the whole
// chain. RecordNow records the clip (and the selfie), reports it and runs the follow-up that
// `finish_capture` chose; RecordingFailed tells the user; ClipReady builds the preview and
// posts the clip or tells the user it waits. Nothing (and any other value) does nothing.
// Takes the engine lock itself, only for short steps: never call it with the lock held.
void capture_session(Engine& engine, CaptureSessionMode mode);

// Records into `folder` under `base` with the engine's capture (the real window capture with
// the selfie unless a test put another in the engine's ports). Blocks for the whole clip.
Result<CaptureOutput> run_capture_job(const Engine& engine, const std::filesystem::path& folder,
                                      std::string_view base, std::uint16_t osc_port,
                                      SelfieOption option);

// The poster's small "data:image/jpeg;base64,..." preview; nothing when it cannot be made.
std::optional<std::string> make_clip_preview(const std::filesystem::path& poster, Clock& clock);

}  // namespace velquist
