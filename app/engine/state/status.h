#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"
#include "base/error.h"
#include "base/ui_language.h"

namespace velquist {

struct AnalyticsStatus {
  bool supported = true;
  bool enabled = false;
  std::optional<bool> consent;
  std::optional<std::string> id;
};

struct GuestStatus {
  bool supported = true;
  bool is_guest = false;
  std::optional<Trial> trial;
  std::uint64_t queued = 0;
};

struct ClockStatus {
  std::int64_t offset_ms = 0;
  std::optional<std::int64_t> skew_minutes;
};

// Everything the page shows, copied out of the state in one lock hold. The settings copy has
// no token: `paired` says whether one is stored.
struct StatusSnapshot {
  Settings settings;
  bool paired = false;
  std::optional<MeUser> account;
  std::optional<PairingInfo> pairing;
  std::optional<std::uint64_t> web_link_until;
  bool osc_hint = false;
  bool vrchat_running = false;
  VrchatPresence vrchat;
  std::optional<Moment> moment;
  CaptureState capture;
  std::optional<ClipPreview> preview;
  std::optional<LastClip> last_clip;
  bool busy = false;
  std::optional<std::string> message;
  bool message_warn = false;
  std::optional<std::string> error;
  AnalyticsStatus analytics;
  GuestStatus guest;
  ClockStatus clock;
  UiLanguage lang = UiLanguage::En;
};

StatusSnapshot status_snapshot(Engine& engine);
// The snapshot as compact JSON; fails only when a path is not valid UTF-8. Other texts that
// are not UTF-8 are written with U+FFFD.
Result<std::string> status_to_json(const StatusSnapshot& snapshot);

// The skew shown to the user: the absolute offset in whole minutes (halves up) from 120,001 ms.
std::optional<std::int64_t> clock_skew_minutes(std::int64_t offset_ms);

// The product name as the user reads it in `language`.
std::string app_name(UiLanguage language);

}  // namespace velquist
