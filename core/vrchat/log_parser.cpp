#include "core/vrchat/log_parser.h"

#include <cstring>

#include "base/text.h"
#include "base/utf8.h"

namespace velquist {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_id_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool is_id36(std::string_view s) {
  if (s.size() != 36) return false;
  for (char c : s) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

// "dddd.dd.dd dd:dd:dd " with any digits.
bool has_time_stamp(std::string_view line) {
  static constexpr std::string_view kShape = "0000.00.00 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '0' ? !is_digit(line[i]) : line[i] != kShape[i]) return false;
  }
  return true;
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
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view rest = t.substr(split + 2);
  if (rest.size() != 41 || !rest.starts_with("usr_") || rest.back() != ')' ||
      !is_id36(rest.substr(4, 36))) {
    return std::nullopt;
  }
  return LogEvent{LogEvent::UserAuthenticated{std::string(rest.substr(0, 40)),
                                              to_utf8_lossy(t.substr(0, split))}};
}

std::optional<LogEvent> parse_behaviour(std::string_view s) {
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

}  // namespace

std::optional<LogEvent> parse_log_line(std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  if (!has_time_stamp(line)) return std::nullopt;
  const auto after = after_separator(line);
  if (!after) return std::nullopt;
  const std::string_view r = trim_end(*after);
  if (r.size() < 12) return std::nullopt;
  if (r.starts_with("User Authenticated: ")) return parse_user(r.substr(20));
  if (r.starts_with("[Behaviour] ")) return parse_behaviour(r.substr(12));
  if (r.starts_with("[VRC Camera] Took screenshot to: ")) {
    return LogEvent{LogEvent::Screenshot{std::string(r.substr(33))}};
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

std::vector<std::string> split_log_lines(std::string_view chunk) {
  std::vector<std::string> lines;
  while (const auto line = next_log_line(chunk)) lines.emplace_back(*line);
  return lines;
}

}  // namespace velquist
