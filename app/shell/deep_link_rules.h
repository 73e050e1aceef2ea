#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist {

// The links an argument list carries: exactly one argument after the program path that parses
// as a URL of the scheme velquist (any case). Anything else carries none, so stray arguments
// of a second start are never treated as links.
std::vector<std::string> links_in_arguments(const std::vector<std::string>& argv);

// The links of a new-URL event: a JSON array of texts, each an absolute URL. Nothing when any
// of it fails; the whole event is dropped then.
std::optional<std::vector<std::string>> links_in_event(std::string_view payload);

// True when some argument, the program path included, is exactly "--minimized".
bool started_minimized(const std::vector<std::string>& argv);

// True when some argument after the program path is exactly "--quit" (the desktop entry's
// "Quit" action): the running instance ends, and no instance is started for it.
bool asks_to_quit(const std::vector<std::string>& argv);

// What a start asks the program to answer instead of running, judged before the election so
// that a running instance is never handed a start it cannot take for what was meant: an
// argument after the program path that looks like an option (begins with "-") but is none of
// the program's is refused, whatever else is there; otherwise "--help" or "-h", then
// "--version" or "-V".
struct InfoRequest {
  enum class Kind { none, help, version, unknown_option };
  Kind kind = Kind::none;
  // The first unknown option, for the refusal.
  std::string option;
};
InfoRequest info_request(const std::vector<std::string>& argv);

// What "--help" prints: the command line the program takes.
std::string_view usage_text();

}  // namespace velquist
