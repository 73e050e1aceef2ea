#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "core/capture/one_shot_channel.h"
#include "platform/video/video_encoder.h"

namespace velquist {

// The receiver's one message on the ready channel: ready (no error) or the error that ended it.
struct SelfieReady {
  std::optional<std::string> error;
};

// The common instant both clips count their time from.
using SelfieStartInstant = std::chrono::steady_clock::time_point;

// How long the receiver looks for the camera's sender.
inline constexpr std::chrono::milliseconds kSenderSearchTime{3000};

// What the selfie thread is given.
struct SelfieJob {
  OneShotSender<SelfieReady> ready;
  OneShotReceiver<SelfieStartInstant> start;
  std::filesystem::path video_path;
  std::filesystem::path poster_path;
  std::chrono::milliseconds recording_duration{3000};
  std::chrono::milliseconds sender_search_time = kSenderSearchTime;
};

struct SelfiePaths {
  std::filesystem::path video;
  std::filesystem::path poster;
};

using VideoEncoderOpener = std::function<Result<std::unique_ptr<VideoEncoder>>(
    const std::filesystem::path&, std::uint32_t, std::uint32_t)>;

// What the receiver paces itself by and encodes with; tests replace both.
struct SelfieReceiverEnv {
  Clock* clock = &system_clock();
  VideoEncoderOpener open_encoder = open_video_encoder;
};

// Finds the camera's sender, writes the selfie poster from its first frame, opens the encoder,
// reports ready, waits for the start instant and records `recording_duration` of frames on a
// fixed 33 ms grid, each stamped with its time since the start instant except the first, which
// stands from the start instant on. An error is also sent, as text, on the ready channel.
Result<SelfiePaths> record_selfie(SelfieJob job, const SelfieReceiverEnv& env = {});

}  // namespace velquist
