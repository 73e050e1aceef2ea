#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velquist {

// What one line of VRChat's output log means.
struct LogEvent {
  struct UserAuthenticated {
    std::string user_id;  // "usr_" and 36 characters, or an older account's 10
    std::string display_name;
    bool operator==(const UserAuthenticated&) const = default;
  };
  struct JoinedWorld {
    std::string world_id;  // "wrld_" and 36 characters
    bool operator==(const JoinedWorld&) const = default;
  };
  struct RoomName {
    std::string name;
    bool operator==(const RoomName&) const = default;
  };
  struct LeftRoom {
    bool operator==(const LeftRoom&) const = default;
  };
  // VRChat's camera saved a picture; the path is carried, never opened.
  struct Screenshot {
    std::string path;
    bool operator==(const Screenshot&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };

  std::variant<UserAuthenticated, JoinedWorld, RoomName, LeftRoom, Screenshot, Quit> value;
  bool operator==(const LogEvent&) const = default;
};

// What the log has told about VRChat so far.
struct VrchatPresence {
  std::optional<std::string> user_id = {};
  std::optional<std::string> display_name = {};
  std::optional<std::string> world_id = {};
  std::optional<std::string> world_name = {};
  bool quit = false;
  bool operator==(const VrchatPresence&) const = default;
};

// One line, without its line break; a line outside the grammar gives nothing. The names it
// carries into the state (display name, room name) are made UTF-8, bad bytes becoming U+FFFD.
std::optional<LogEvent> parse_log_line(std::string_view line);

void apply_log_event(VrchatPresence& presence, const LogEvent& event);

// The parts of a `VrchatPresence` an event can set, as bits: the presence a log leaves is, for
// each part, what the last event setting it said.
enum PresencePart : unsigned {
  kPresenceUser = 1,  // user id and display name
  kPresenceWorldId = 2,
  kPresenceWorldName = 4,
  kPresenceQuit = 8,
};
inline constexpr unsigned kAllPresenceParts = 15;
unsigned presence_parts_set_by(const LogEvent& event);

// Texts one of which every line of an event setting one of `parts` contains: finding none in
// a stretch of the log tells, without parsing it, that no such event is there.
std::vector<std::string_view> presence_markers(unsigned parts);

// Takes the next line of `rest` (up to a line feed, trailing carriage returns removed),
// skipping lines that are then empty, and advances `rest` past it; nothing when none is left.
std::optional<std::string_view> next_log_line(std::string_view& rest);

}  // namespace velquist
