/*
 * Converts the slot kind and slot state enums to and from their lowercase wire names. Unknown
 * names become failures that list the accepted values.
 */
#include "core/moment.h"

#include <string>

namespace velquist {

// Any kind other than Now is named "hourly".
std::string_view slot_kind_name(SlotKind kind) { return kind == SlotKind::Now ? "now" : "hourly"; }

std::string_view slot_state_name(SlotState state) {
  switch (state) {
    case SlotState::Waiting:
      return "waiting";
    case SlotState::Active:
      return "active";
    // Closed falls through to the return after the switch, so a value outside the three cases is
    // also named "closed".
    case SlotState::Closed:
      break;
  }
  return "closed";
}

Result<SlotKind> slot_kind_from_name(std::string_view name) {
  if (name == "now") return SlotKind::Now;
  if (name == "hourly") return SlotKind::Hourly;
  // The message names the bad text and both accepted variants.
  return fail("unknown variant `" + std::string(name) + "`, expected `now` or `hourly`");
}

Result<SlotState> slot_state_from_name(std::string_view name) {
  if (name == "waiting") return SlotState::Waiting;
  if (name == "active") return SlotState::Active;
  if (name == "closed") return SlotState::Closed;
  return fail("unknown variant `" + std::string(name) +
              "`, expected one of `waiting`, `active`, `closed`");
}

}  // namespace velquist
