#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// The paired account.
struct MeUser {
  std::string id;
  std::string display_name;
  std::optional<std::string> vrc_display_name;
  bool is_guest = false;

  bool operator==(const MeUser&) const = default;
};

// The account's preferences; a `source` of "unset" means no locale was chosen.
struct MePrefs {
  std::optional<std::string> locale;
  std::optional<std::string> source;

  bool operator==(const MePrefs&) const = default;
};

// A guest account's quota of clips.
struct Trial {
  std::uint32_t limit = 0;
  std::uint32_t used = 0;
  std::uint32_t remaining = 0;

  bool operator==(const Trial&) const = default;
};

// The reply of GET "/api/me".
struct Me {
  MeUser user;
  std::optional<std::string> analytics_id;
  std::optional<bool> analytics_consent;
  std::optional<Trial> trial;
  std::optional<MePrefs> prefs;

  bool operator==(const Me&) const = default;
};

// The service's preview of the account behind a web link.
struct LinkPreview {
  std::string display_name;
  std::optional<std::string> vrc_display_name;
  std::optional<std::string> discord_username;
  std::optional<std::string> friend_code;
  std::optional<std::string> id_prefix;
  bool is_guest = false;

  bool operator==(const LinkPreview&) const = default;
};

// The reply when device-code pairing starts. `interval` is in seconds and may be as large
// as the type allows: convert it to a duration with saturation.
struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_url;
  std::uint64_t interval = 0;

  bool operator==(const DeviceStart&) const = default;
};

// Strict readers of a whole reply body (object or array form). Errors end with
// " at line L column C".
Result<Me> read_me(std::string_view text);
Result<LinkPreview> read_link_preview(std::string_view text);
Result<DeviceStart> read_device_start(std::string_view text);

// The account's language choice: none when `source` is exactly "unset", else `locale`.
std::optional<std::string> chosen_locale(const MePrefs& prefs);

// The records as written into the status: keys in declared order, absent values as null.
nlohmann::ordered_json me_user_json(const MeUser& user);
nlohmann::ordered_json trial_json(const Trial& trial);

}  // namespace velquist
