#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/service/moment.h"

namespace velquist {

// The slot a capture is armed for. Times are milliseconds since 1970.
struct CaptureTarget {
  std::string day;
  std::string slot;
  SlotKind kind = SlotKind::Now;
  std::optional<std::uint64_t> deadline = {};
  std::optional<std::uint64_t> window_end = {};
  bool first = false;  // the first-clip offer

  bool operator==(const CaptureTarget&) const = default;
};

// A recorded clip waiting to be posted.
struct CapturedClip {
  CaptureTarget target;
  std::filesystem::path video;
  std::filesystem::path poster;
  std::optional<std::filesystem::path> selfie_video = {};
  std::optional<std::filesystem::path> selfie_poster = {};

  bool operator==(const CapturedClip&) const = default;
};

// What posting has learned about a staged clip while it waits.
struct StagedPost {
  // A post of it went out in full and its answer never came: the service may hold it.
  bool may_be_held = false;
  // The person got a notification about what became of it; they get no second one.
  bool told = false;
  // Its automatic post failed for a cause that passes: it goes again at a successful contact
  // with the service from `retry_after` on (the engine's steady clock).
  bool post_again = false;
  std::chrono::steady_clock::time_point retry_after = {};
  // Passing failures in a row; each one doubles the wait before the next try.
  unsigned failures = 0;

  bool operator==(const StagedPost&) const = default;
};

// How the selfie receiver started.
enum class SelfieStart : std::uint8_t {
  OscFailed = 0,    // a message switching the camera on could not be sent
  NoSender = 1,     // no shared-frame sender was found
  Failed = 2,       // any other selfie failure
  NoProblem = 255,  // recorded, or none asked for
};

// What a capture returns.
struct CaptureOutput {
  std::filesystem::path video;
  std::filesystem::path poster;
  std::optional<std::filesystem::path> selfie_video = {};  // with selfie_poster, or neither
  std::optional<std::filesystem::path> selfie_poster = {};
  std::optional<std::string> selfie_note = {};  // why no selfie was recorded
  SelfieStart selfie_start = SelfieStart::NoProblem;
};

// What one run of the capture job does; finish_capture gives 0, 2 or 3.
enum class CaptureSessionMode : std::uint8_t {
  Nothing = 0,
  RecordNow = 1,
  RecordingFailed = 2,
  ClipReady = 3,
};

// What the tool is doing about the current slot. Read and written under the engine's lock.
struct CaptureState {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Armed {
    CaptureTarget target;
    bool operator==(const Armed&) const = default;
  };
  struct Recording {
    CaptureTarget target;
    bool operator==(const Recording&) const = default;
  };
  struct Ready {
    CapturedClip clip;
    // Why its last post did not go through, as the status showed it: the page keeps showing
    // it for as long as the clip waits here, whatever else clears the status's error.
    std::optional<std::string> unposted = {};
    // What its posts have shown so far; the engine's posting alone reads and writes it.
    StagedPost post = {};
    bool operator==(const Ready&) const = default;
  };

  std::variant<Idle, Armed, Recording, Ready> value;
  bool operator==(const CaptureState&) const = default;
};

// Why the clip waiting in a Ready capture was not posted; nothing in any other state.
std::optional<std::string> unposted_reason(const CaptureState& state);

// Armed becomes Recording with the same target (true); any other state stays as it is.
bool start_if_armed(CaptureState& state);

// Ends a recording: with an output Recording becomes Ready (ClipReady), without one it goes
// back to Armed with the same target (RecordingFailed). Any other state means the engine
// replaced the recording meanwhile: it stays, the output is dropped (Nothing).
CaptureSessionMode finish_capture(CaptureState& state, std::optional<CaptureOutput> output);

}  // namespace velquist
