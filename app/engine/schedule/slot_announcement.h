#pragma once

#include <string>

#include "base/ui_language.h"
#include "core/capture/capture_state.h"

namespace velquist {

struct SlotAnnouncement {
  std::string title;
  std::string body;
};

// The toast that announces an armed target. `first_ever`: no slot was announced on this PC
// before (it then explains the shutter). The selfie hint is left off the first-clip offer.
SlotAnnouncement slot_announcement(UiLanguage language, const CaptureTarget& target,
                                   bool auto_record, bool selfie, bool first_ever);

}  // namespace velquist
