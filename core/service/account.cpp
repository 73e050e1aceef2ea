/*
 * Reads the account replies from the service and writes two of their records back as JSON. Each
 * struct has a constant table of fields with its type name and the number of required array
 * elements. read_record and read_record_text drive the reading from those tables. The nested
 * MeUser, MePrefs and Trial get read_json_value overloads so that the table for Me can read them
 * inside its fields.
 */
#include "core/service/account.h"

#include <array>

#include "core/json/json_reader.h"
#include "core/json/json_record.h"

namespace velquist {

// Nested records, found by the field tables through the cursor's namespace.
Result<void> read_json_value(JsonCursor& cursor, MeUser& out);
Result<void> read_json_value(JsonCursor& cursor, MePrefs& out);
Result<void> read_json_value(JsonCursor& cursor, Trial& out);

namespace {

// Array forms may leave out trailing fields after `array_required` elements, unlike the
// moment records.
constexpr std::array kMeUserFields = {
    json_field<&MeUser::id>("id"),
    json_field<&MeUser::display_name>("display_name"),
    json_field<&MeUser::vrc_display_name>("vrc_display_name"),
    json_field<&MeUser::is_guest>("is_guest", FieldUse::Defaulted),
};
// Only is_guest lies past the 3 required array elements.
constexpr JsonRecord<MeUser> kMeUser{"struct MeUser", kMeUserFields, 3};

constexpr std::array kMePrefsFields = {
    json_field<&MePrefs::locale>("locale"),
    json_field<&MePrefs::source>("source"),
};
// With 0 required, an array form may leave out both locale and source.
constexpr JsonRecord<MePrefs> kMePrefs{"struct MePrefs", kMePrefsFields, 0};

constexpr std::array kTrialFields = {
    json_field<&Trial::limit>("limit"),
    json_field<&Trial::used>("used"),
    json_field<&Trial::remaining>("remaining"),
};
// All three quota counts are required in the array form.
constexpr JsonRecord<Trial> kTrial{"struct Trial", kTrialFields, 3};

constexpr std::array kMeFields = {
    json_field<&Me::user>("user"),
    json_field<&Me::analytics_id>("analytics_id"),
    json_field<&Me::analytics_consent>("analytics_consent"),
    json_field<&Me::trial>("trial"),
    json_field<&Me::prefs>("prefs"),
};
// Only user is required in the array form. The analytics fields, trial and prefs may be left off
// the end.
constexpr JsonRecord<Me> kMe{"struct Me", kMeFields, 1};

constexpr std::array kLinkPreviewFields = {
    json_field<&LinkPreview::display_name>("display_name"),
    json_field<&LinkPreview::vrc_display_name>("vrc_display_name"),
    json_field<&LinkPreview::discord_username>("discord_username"),
    json_field<&LinkPreview::friend_code>("friend_code"),
    json_field<&LinkPreview::id_prefix>("id_prefix"),
    json_field<&LinkPreview::is_guest>("is_guest", FieldUse::Defaulted),
};
// Only display_name is required in the array form.
constexpr JsonRecord<LinkPreview> kLinkPreview{"struct LinkPreview", kLinkPreviewFields, 1};

constexpr std::array kDeviceStartFields = {
    json_field<&DeviceStart::device_code>("device_code"),
    json_field<&DeviceStart::user_code>("user_code"),
    json_field<&DeviceStart::verification_url>("verification_url"),
    json_field<&DeviceStart::interval>("interval"),
};
// All four fields are required in the array form, including interval.
constexpr JsonRecord<DeviceStart> kDeviceStart{"struct DeviceStart", kDeviceStartFields, 4};

}  // namespace

Result<void> read_json_value(JsonCursor& cursor, MeUser& out) {
  return read_record(cursor, kMeUser, out);
}

Result<void> read_json_value(JsonCursor& cursor, MePrefs& out) {
  return read_record(cursor, kMePrefs, out);
}

Result<void> read_json_value(JsonCursor& cursor, Trial& out) {
  return read_record(cursor, kTrial, out);
}

// Each reader parses a whole body against its table, so the error locations come from the shared
// reader.
Result<Me> read_me(std::string_view text) { return read_record_text(text, kMe); }

Result<LinkPreview> read_link_preview(std::string_view text) {
  return read_record_text(text, kLinkPreview);
}

Result<DeviceStart> read_device_start(std::string_view text) {
  return read_record_text(text, kDeviceStart);
}

std::optional<std::string> chosen_locale(const MePrefs& prefs) {
  // The comparison is exact. An absent source is not "unset", so it still returns locale, which
  // may itself be absent.
  if (prefs.source == "unset") return std::nullopt;
  return prefs.locale;
}

nlohmann::ordered_json me_user_json(const MeUser& user) {
  // Each pair becomes one key of an ordered_json object, written in this order.
  return {
      {"id", user.id},
      {"display_name", user.display_name},
      {"vrc_display_name", user.vrc_display_name ? nlohmann::ordered_json(*user.vrc_display_name)
                                                 : nlohmann::ordered_json(nullptr)},
      {"is_guest", user.is_guest},
  };
}

nlohmann::ordered_json trial_json(const Trial& trial) {
  return {{"limit", trial.limit}, {"used", trial.used}, {"remaining", trial.remaining}};
}

}  // namespace velquist
