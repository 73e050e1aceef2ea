#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "core/capture/capture_state.h"
#include "core/vrchat/osc.h"
#include "core/capture/selfie_receiver.h"

namespace velquist {

enum class SelfieOption { None, Plain, LookAtMe };

// Set once "/usercamera/Mode" 2 went out and not yet undone, so that only the capture that
// switched the camera switches it back.
extern std::atomic<bool> camera_mode_switched;

// What capture_with_selfie calls on the way; tests replace them.
struct SelfieCaptureServices {
  std::function<Result<void>(std::uint16_t, std::string_view, const std::vector<OscArg>&)> send_osc;
  std::function<Result<CaptureOutput>(const std::filesystem::path&, std::string_view)>
      capture_window_clip;
  std::function<Result<SelfiePaths>(SelfieJob)> record_selfie;
  // Whether any frame sender can exist on this machine; without one the camera is left alone.
  std::function<bool()> sender_list_published;
  // How long the receiver may take to become ready.
  std::chrono::milliseconds ready_wait{8000};
  // Where the start instant is read; the receiver counts its frames on the same clock.
  Clock* clock = &system_clock();
};

// The real OSC sender, window capture and receiver.
SelfieCaptureServices default_selfie_capture_services();

// Records the main clip of the VRChat window and, unless `option` is None, a selfie clip from
// the user camera starting at the same instant. Selfie problems never fail the call: they
// leave `selfie_note` and `selfie_start`. Without a published sender list the selfie is given
// up as "no sender" before any OSC message.
Result<CaptureOutput> capture_with_selfie(const std::filesystem::path& folder,
                                          std::string_view base, std::uint16_t osc_port,
                                          SelfieOption option,
                                          const SelfieCaptureServices& services);
Result<CaptureOutput> capture_with_selfie(const std::filesystem::path& folder,
                                          std::string_view base, std::uint16_t osc_port,
                                          SelfieOption option);

}  // namespace velquist
