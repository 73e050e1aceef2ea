/*
 * Converts the service's moment reply and its slot records between JSON text and the structs.
 * Reading goes through constexpr field tables handed to the generic record reader; the
 * read_json_value overloads let those tables reach the enum and nested record members. Writing
 * builds ordered JSON by hand, with the same keys in the same order as the tables, enums by their
 * names and absent optionals as null.
 */
#include "core/service/moment.h"

#include <array>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"

namespace velquist {

// Any value other than Now gives "hourly".
std::string_view slot_kind_name(SlotKind kind) { return kind == SlotKind::Now ? "now" : "hourly"; }

std::string_view slot_state_name(SlotState state) {
  switch (state) {
    case SlotState::Waiting:
      return "waiting";
    case SlotState::Active:
      return "active";
    // Closed leaves the switch and falls to the return below, as would a value outside the three
    // enumerators; with no default, a compiler's switch warning still flags a new enumerator.
    case SlotState::Closed:
      break;
  }
  return "closed";
}

// Matching is exact, so "Now" or "NOW" fails.
Result<SlotKind> slot_kind_from_name(std::string_view name) {
  if (name == "now") return SlotKind::Now;
  if (name == "hourly") return SlotKind::Hourly;
  return fail("unknown variant `" + std::string(name) + "`, expected `now` or `hourly`");
}

Result<SlotState> slot_state_from_name(std::string_view name) {
  if (name == "waiting") return SlotState::Waiting;
  if (name == "active") return SlotState::Active;
  if (name == "closed") return SlotState::Closed;
  return fail("unknown variant `" + std::string(name) +
              "`, expected one of `waiting`, `active`, `closed`");
}

namespace {

// A variant name read as a string; an unknown name fails at the string's last byte.
template <class E>
Result<void> read_variant(JsonCursor& cursor, E& out, Result<E> (*from_name)(std::string_view)) {
  // A value that is not a string fails with the cursor's own error, before any name lookup.
  auto name = cursor.read_string();
  if (!name) return fail(name.error());
  auto value = from_name(*name);
  // The lookup's text is reissued through error_here so the message carries the cursor's position.
  if (!value) return fail(cursor.error_here(value.error().short_text()));
  out = *value;
  return {};
}

constexpr std::array kSlotStatusFields = {
    json_field<&SlotStatus::slot>("slot"),
    json_field<&SlotStatus::kind>("kind"),
    json_field<&SlotStatus::state>("state"),
    json_field<&SlotStatus::started_at>("started_at"),
    json_field<&SlotStatus::window_ends_at>("window_ends_at"),
    json_field<&SlotStatus::deadline>("deadline"),
    json_field<&SlotStatus::posted>("posted"),
};
// The count passed with the table, here all seven fields, is how many values the array form must
// carry.
constexpr JsonRecord<SlotStatus> kSlotStatus{"struct SlotStatus", kSlotStatusFields,
                                             kSlotStatusFields.size()};

constexpr std::array kFirstCaptureSlotFields = {
    json_field<&FirstCaptureSlot::slot>("slot"),
    json_field<&FirstCaptureSlot::until>("until"),
};
constexpr JsonRecord<FirstCaptureSlot> kFirstCaptureSlot{
    "struct FirstCaptureSlot", kFirstCaptureSlotFields, kFirstCaptureSlotFields.size()};

}  // namespace

// Both enum readers defer to read_variant with the matching name lookup.
Result<void> read_json_value(JsonCursor& cursor, SlotKind& out) {
  return read_variant(cursor, out, slot_kind_from_name);
}

Result<void> read_json_value(JsonCursor& cursor, SlotState& out) {
  return read_variant(cursor, out, slot_state_from_name);
}

// The nested records, found by the field tables through the cursor's namespace.
Result<void> read_json_value(JsonCursor& cursor, SlotStatus& out) {
  return read_record(cursor, kSlotStatus, out);
}

Result<void> read_json_value(JsonCursor& cursor, FirstCaptureSlot& out) {
  return read_record(cursor, kFirstCaptureSlot, out);
}

namespace {

constexpr std::array kMomentFields = {
    json_field<&Moment::day>("day"),
    json_field<&Moment::active>("active"),
    json_field<&Moment::now>("now"),
    json_field<&Moment::posted_slots>("posted_slots"),
    json_field<&Moment::server_now>("server_now"),
    json_field<&Moment::first_capture>("first_capture"),
    json_field<&Moment::region>("region"),
    json_field<&Moment::region_offset_min>("region_offset_min"),
    json_field<&Moment::now_window>("now_window"),
    json_field<&Moment::locale>("locale"),
};
// All ten fields count toward the array form.
constexpr JsonRecord<Moment> kMoment{"struct Moment", kMomentFields, kMomentFields.size()};

// A present optional becomes its value and an absent one JSON null, so absent fields are written
// as null rather than left out.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The three readers differ only in the table they pass to read_record_text.
Result<Moment> read_moment(std::string_view text) { return read_record_text(text, kMoment); }

Result<SlotStatus> read_slot_status(std::string_view text) {
  return read_record_text(text, kSlotStatus);
}

Result<FirstCaptureSlot> read_first_capture_slot(std::string_view text) {
  return read_record_text(text, kFirstCaptureSlot);
}

// Keys follow kSlotStatusFields in order, and the enums go out by name so read_variant accepts
// them back.
nlohmann::ordered_json slot_status_json(const SlotStatus& slot) {
  return {
      {"slot", slot.slot},
      {"kind", slot_kind_name(slot.kind)},
      {"state", slot_state_name(slot.state)},
      {"started_at", or_null(slot.started_at)},
      {"window_ends_at", or_null(slot.window_ends_at)},
      {"deadline", or_null(slot.deadline)},
      {"posted", slot.posted},
  };
}

std::string moment_json_text(const Moment& moment) {
  // first_capture stays null unless the offer is present, and then holds only slot and until.
  nlohmann::ordered_json first_capture = nullptr;
  if (moment.first_capture) {
    first_capture = {{"slot", moment.first_capture->slot}, {"until", moment.first_capture->until}};
  }
  CompactJsonObject out;
  out.add("day", moment.day);
  // Both branches convert to ordered_json, so an absent active slot is written as null.
  out.add("active", moment.active ? slot_status_json(*moment.active) : nullptr);
  out.add("now", slot_status_json(moment.now));
  out.add("posted_slots", moment.posted_slots);
  out.add("server_now", or_null(moment.server_now));
  out.add("first_capture", first_capture);
  out.add("region", or_null(moment.region));
  out.add("region_offset_min", or_null(moment.region_offset_min));
  // The received text of now_window is spliced in unchanged; an absent one becomes the literal
  // null.
  out.add_raw("now_window", moment.now_window ? moment.now_window->text : "null");
  out.add("locale", or_null(moment.locale));
  return std::move(out).finish();
}

}  // namespace velquist
