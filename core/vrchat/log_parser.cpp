#include "core/vrchat/log_parser.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "base/utf8.h"

namespace velquist {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// What the text after the separator opens with on the lines that carry an event.
constexpr std::string_view kUserMarker = "User Authenticated: ";
constexpr std::string_view kBehaviourMarker = "[Behaviour] ";
constexpr std::string_view kScreenshotMarker = "[VRC Camera] Took screenshot to: ";
constexpr std::string_view kApplicationMarker = "VRCApplication: ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_id_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_id36(std::string_view s) {
  if (s.size() != 36) return false;
  for (char c : s) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

// "usr_" and 36 hex digits or dashes; accounts from before the "usr_" ids keep their old form
// of 10 ASCII letters and digits.
bool is_vrchat_user_id(std::string_view id) {
  if (id.size() == 40 && id.starts_with("usr_")) return is_id36(id.substr(4));
  return id.size() == 10 && std::ranges::all_of(id, is_ascii_alnum);
}

// Eight bytes of a shape of digits ('0') and fixed characters, checked as one word: every
// line starts with a time stamp, so a byte-by-byte loop was most of the parser's time.
struct WordShape {
  std::uint64_t pattern = 0;  // the shape's bytes, '0' where a digit goes
  std::uint64_t digits = 0;   // 0xFF on each byte that holds a digit
};

constexpr WordShape word_shape(std::string_view shape, std::size_t at) {
  WordShape word;
  for (std::size_t i = 0; i < 8; ++i) {
    word.pattern |= std::uint64_t{static_cast<unsigned char>(shape[at + i])} << (8 * i);
    if (shape[at + i] == '0') word.digits |= std::uint64_t{0xFF} << (8 * i);
  }
  return word;
}

bool matches_shape(std::string_view text, std::size_t at, WordShape shape) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t kSixes = 0x0606060606060606u;
  std::uint64_t word = 0;
  std::memcpy(&word, text.data() + at, 8);
  const std::uint64_t diff = word ^ shape.pattern;
  // A digit byte differs from '0' by 0 to 9: nothing in its high nibble, even after adding 6.
  const std::uint64_t digits = diff & shape.digits;
  return (diff & ~shape.digits) == 0 && (digits & kHighNibbles) == 0 &&
         ((digits + (kSixes & shape.digits)) & kHighNibbles) == 0;
}

// "dddd.dd.dd dd:dd:dd " with any digits, as three words (the last two overlap).
bool has_time_stamp(std::string_view line) {
  static constexpr std::string_view kShape = "0000.00.00 00:00:00 ";
  static constexpr WordShape kWords[] = {word_shape(kShape, 0), word_shape(kShape, 8),
                                         word_shape(kShape, 12)};
  return line.size() >= kShape.size() && matches_shape(line, 0, kWords[0]) &&
         matches_shape(line, 8, kWords[1]) && matches_shape(line, 12, kWords[2]);
}

// The text after the first " -  ", or nothing without one.
std::optional<std::string_view> after_separator(std::string_view line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (const char* p = begin; p < end;) {
    const auto* dash = static_cast<const char*>(std::memchr(p, '-', end - p));
    if (dash == nullptr) return std::nullopt;
    if (dash > begin && end - dash >= 3 && dash[-1] == ' ' && dash[1] == ' ' && dash[2] == ' ') {
      return std::string_view(dash + 3, end - dash - 3);
    }
    p = dash + 1;
  }
  return std::nullopt;
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  return trimmed.empty() ? std::string_view{}
                         : text.substr(0, trimmed.data() - text.data() + trimmed.size());
}

std::optional<LogEvent> parse_user(std::string_view t) {
  const std::size_t split = t.rfind(" (");
  if (split == std::string_view::npos || !t.ends_with(')')) return std::nullopt;
  const std::string_view id = t.substr(split + 2, t.size() - split - 3);
  if (!is_vrchat_user_id(id)) return std::nullopt;
  return LogEvent{LogEvent::UserAuthenticated{std::string(id), to_utf8_lossy(t.substr(0, split))}};
}

std::optional<LogEvent> parse_behaviour(std::string_view s) {
  // Current builds write the sign-in in this channel; older ones wrote it bare.
  if (s.starts_with(kUserMarker)) return parse_user(s.substr(kUserMarker.size()));
  if (s.starts_with("Joining wrld_")) {
    std::string_view id = s.substr(13);
    id = id.substr(0, id.find_first_of(":~"));
    if (!is_id36(id)) return std::nullopt;
    return LogEvent{LogEvent::JoinedWorld{"wrld_" + std::string(id)}};
  }
  if (s.starts_with("Entering Room: ")) {
    return LogEvent{LogEvent::RoomName{to_utf8_lossy(s.substr(15))}};
  }
  if (s.starts_with("Joining or Creating Room: ")) {
    return LogEvent{LogEvent::RoomName{to_utf8_lossy(s.substr(26))}};
  }
  if (s == "OnLeftRoom") return LogEvent{LogEvent::LeftRoom{}};
  return std::nullopt;
}

// Nearly every line is chatter that opens with no marker; telling so first spares it the
// trimming, which decodes UTF-8.
bool opens_with_marker(std::string_view text) {
  return text.starts_with(kBehaviourMarker) || text.starts_with(kUserMarker) ||
         text.starts_with(kScreenshotMarker) || text.starts_with(kApplicationMarker);
}

}  // namespace

std::optional<LogEvent> parse_log_line(std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  if (!has_time_stamp(line)) return std::nullopt;
  const auto after = after_separator(line);
  if (!after || !opens_with_marker(*after)) return std::nullopt;
  const std::string_view r = trim_end(*after);
  if (r.size() < 12) return std::nullopt;
  if (r.starts_with(kUserMarker)) return parse_user(r.substr(kUserMarker.size()));
  if (r.starts_with(kBehaviourMarker)) return parse_behaviour(r.substr(kBehaviourMarker.size()));
  if (r.starts_with(kScreenshotMarker)) {
    return LogEvent{LogEvent::Screenshot{std::string(r.substr(kScreenshotMarker.size()))}};
  }
  if (r.starts_with("VRCApplication: OnApplicationQuit") ||
      r.starts_with("VRCApplication: HandleApplicationQuit")) {
    return LogEvent{LogEvent::Quit{}};
  }
  return std::nullopt;
}

void apply_log_event(VrchatPresence& presence, const LogEvent& event) {
  struct Apply {
    VrchatPresence& p;
    void operator()(const LogEvent::UserAuthenticated& e) const {
      p.user_id = e.user_id;
      p.display_name = e.display_name;
      p.quit = false;
    }
    void operator()(const LogEvent::JoinedWorld& e) const {
      p.world_id = e.world_id;
      p.world_name.reset();
      p.quit = false;
    }
    void operator()(const LogEvent::RoomName& e) const { p.world_name = e.name; }
    void operator()(const LogEvent::LeftRoom&) const {
      p.world_id.reset();
      p.world_name.reset();
    }
    void operator()(const LogEvent::Screenshot&) const {}
    void operator()(const LogEvent::Quit&) const {
      p.world_id.reset();
      p.world_name.reset();
      p.quit = true;
    }
  };
  std::visit(Apply{presence}, event.value);
}

unsigned presence_parts_set_by(const LogEvent& event) {
  struct Parts {
    unsigned operator()(const LogEvent::UserAuthenticated&) const {
      return kPresenceUser | kPresenceQuit;
    }
    unsigned operator()(const LogEvent::JoinedWorld&) const {
      return kPresenceWorldId | kPresenceWorldName | kPresenceQuit;
    }
    unsigned operator()(const LogEvent::RoomName&) const { return kPresenceWorldName; }
    unsigned operator()(const LogEvent::LeftRoom&) const {
      return kPresenceWorldId | kPresenceWorldName;
    }
    unsigned operator()(const LogEvent::Screenshot&) const { return 0; }
    unsigned operator()(const LogEvent::Quit&) const {
      return kPresenceWorldId | kPresenceWorldName | kPresenceQuit;
    }
  };
  return std::visit(Parts{}, event.value);
}

std::vector<std::string_view> presence_markers(unsigned parts) {
  // Each marker with the parts its events set; "Room: " is in both room-name lines, and
  // "User Authenticated: " in both forms of the sign-in.
  static constexpr struct {
    std::string_view text;
    unsigned parts;
  } kMarkers[] = {
      {"User Authenticated: ", kPresenceUser | kPresenceQuit},
      {"Joining wrld_", kPresenceWorldId | kPresenceWorldName | kPresenceQuit},
      {"Room: ", kPresenceWorldName},
      {"OnLeftRoom", kPresenceWorldId | kPresenceWorldName},
      {"VRCApplication: ", kPresenceWorldId | kPresenceWorldName | kPresenceQuit},
  };
  std::vector<std::string_view> markers;
  for (const auto& m : kMarkers) {
    if ((m.parts & parts) != 0) markers.push_back(m.text);
  }
  return markers;
}

std::optional<std::string_view> next_log_line(std::string_view& rest) {
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

}  // namespace velquist
