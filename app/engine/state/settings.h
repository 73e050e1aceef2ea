#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquist {

// The user's settings, stored as settings.json (without the token, which lives in the
// keyring). Field order is the file's key order and the order of the array form.
struct Settings {
  std::string server_url;
  std::optional<std::string> token;
  bool auto_post = true;
  bool include_world = true;
  bool xsoverlay = true;
  bool hourly = true;
  bool now = true;
  bool auto_record = false;
  bool selfie = false;
  bool selfie_look_at_me = true;
  std::uint16_t osc_port = 9000;
  std::optional<std::filesystem::path> log_dir;
  bool onboarded = false;
  bool first_notified = false;
  std::optional<std::string> osc_hint_day;
  bool osc_hint_dismissed = false;
  bool first_capture_offered = false;
  std::optional<std::string> lang;
  std::optional<std::int32_t> region_offset_min;

  bool operator==(const Settings&) const = default;
};

inline constexpr int kSettingsFieldCount = 19;

Settings default_settings();

// The position of a settings key in declared order (0 for "server_url" ... 18), or nothing
// for a name that is not a settings key.
std::optional<int> settings_field_index(std::string_view name);

}  // namespace velquist
