#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist {

// The page's 24 commands, in the order of the command table.
inline constexpr std::array<std::string_view, 24> kCommandNames = {"app_version",
                                                                   "get_status",
                                                                   "save_settings",
                                                                   "set_server_url",
                                                                   "arm_late_now",
                                                                   "cancel_pairing",
                                                                   "dismiss_osc_hint",
                                                                   "dismiss_last_clip",
                                                                   "cancel_capture",
                                                                   "retake_capture",
                                                                   "get_last_clip",
                                                                   "get_autostart",
                                                                   "set_autostart",
                                                                   "track_event",
                                                                   "take_telemetry",
                                                                   "begin_web_link",
                                                                   "start_guest",
                                                                   "post_staged",
                                                                   "sign_out",
                                                                   "start_pairing",
                                                                   "open_web",
                                                                   "open_register",
                                                                   "set_analytics_consent",
                                                                   "retry_remote"};

// The shell's own event functions. Their names carry a ":" so no page command can be one.
inline constexpr std::array<std::string_view, 4> kEventFunctions = {
    "event:listen", "event:unlisten", "event:emit", "event:emit_to"};
// The shell's permission set that allows all four event functions.
inline constexpr std::string_view kDefaultEventPermissions = "core:event:default";

// One entry of a permission manifest.
struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// The program's manifest: "allow-<command>" and "deny-<command>" ("_" written "-") for each
// of the 24 commands, 48 in all.
const std::vector<CommandPermission>& command_manifest();

// The permission an identifier names: the program's own (no prefix) or the shell's event set.
std::optional<CommandPermission> resolve_permission(std::string_view identifier);

// A capability as the shell keeps it. A local one covers our own pages; a remote one the
// pages matching one of its patterns ("<origin>/desktop/*").
struct Capability {
  std::string identifier;
  std::string description;
  bool local = false;
  std::vector<std::string> remote_patterns;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

// One resolved right: `command` may (or, when `deny`, may not) be called from the pages the
// context names, in the window `window`.
struct CommandRight {
  std::string command;
  bool own_pages = false;
  std::string remote_pattern;  // for remote rights
  std::string window;
  bool deny = false;
};

// What our own pages may call: "app_version", "get_status", "retry_remote", "set_server_url"
// in the window "main"; no events.
const Capability& local_ui_capability();

// The rights a capability grants, its permissions resolved; unknown identifiers give none.
std::vector<CommandRight> resolve_capability(const Capability& capability);

}  // namespace velquist
