#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/json/json_reader.h"

namespace velquist {

// Which kind of capture slot: the day's single "NOW!" moment or an hourly slot.
enum class SlotKind { Now, Hourly };

// Whether a slot's capture window has not opened yet, is open, or has closed.
enum class SlotState { Waiting, Active, Closed };

// The JSON texts: "now", "hourly"; "waiting", "active", "closed".
std::string_view slot_kind_name(SlotKind kind);
std::string_view slot_state_name(SlotState state);

// Exact, case-sensitive; anything else fails with the "unknown variant" text.
Result<SlotKind> slot_kind_from_name(std::string_view name);
Result<SlotState> slot_state_from_name(std::string_view name);

// One capture slot as the service reports it. Times are milliseconds since 1970 on the
// service's clock.
struct SlotStatus {
  std::string slot;
  SlotKind kind = SlotKind::Now;
  SlotState state = SlotState::Waiting;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> window_ends_at;
  std::optional<std::uint64_t> deadline;
  bool posted = false;

  bool operator==(const SlotStatus&) const = default;
};

// The first-clip offer of a newly paired account.
struct FirstCaptureSlot {
  std::string slot;
  std::uint64_t until = 0;

  bool operator==(const FirstCaptureSlot&) const = default;
};

// The reply of GET "/api/moment".
struct Moment {
  std::string day;
  std::optional<SlotStatus> active;
  SlotStatus now;
  std::vector<std::string> posted_slots;
  std::optional<std::uint64_t> server_now;
  std::optional<FirstCaptureSlot> first_capture;
  std::optional<std::string> region;
  std::optional<std::int32_t> region_offset_min;
  // Kept as received for the page; never looked into.
  std::optional<RawJson> now_window;
  std::optional<std::string> locale;

  bool operator==(const Moment&) const = default;
};

// Strict readers of a whole JSON text (object or array form). Errors end with
// " at line L column C".
Result<Moment> read_moment(std::string_view text);
Result<SlotStatus> read_slot_status(std::string_view text);
Result<FirstCaptureSlot> read_first_capture_slot(std::string_view text);

// The enumerations as one JSON value at the cursor, for records that hold them.
Result<void> read_json_value(JsonCursor& cursor, SlotKind& out);
Result<void> read_json_value(JsonCursor& cursor, SlotState& out);

// The records as written into the status: keys in declared order, absent values as null,
// compact; `now_window` as received.
nlohmann::ordered_json slot_status_json(const SlotStatus& slot);
std::string moment_json_text(const Moment& moment);

}  // namespace velquist
