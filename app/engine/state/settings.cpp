/*
 * Provides the default settings and maps a settings key to its position, using a name table kept
 * in the same order as the fields of Settings.
 */
#include "app/engine/state/settings.h"

#include <array>

#include "app/engine/build_config.h"

namespace velquist {
namespace {

constexpr std::array<std::string_view, kSettingsFieldCount> kFieldNames = {
    "server_url",   "token",          "auto_post",          "include_world",
    "xsoverlay",    "hourly",         "now",                "auto_record",
    "selfie",       "selfie_look_at_me", "osc_port",        "log_dir",
    "onboarded",    "first_notified", "osc_hint_day",       "osc_hint_dismissed",
    "first_capture_offered", "lang",  "region_offset_min"};

}  // namespace

Settings default_settings() {
  Settings settings;
  settings.server_url = kDefaultServerUrl;
  return settings;
}

// A linear scan of the 19 names: "osc_port" gives 10, and an unknown or empty name gives nothing.
std::optional<int> settings_field_index(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace velquist
