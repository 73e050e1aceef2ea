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

// What a start asks the program to print instead of running: "--help" or "--version" as some
// argument after the program path ("--help" first when both are there).
enum class InfoRequest { none, help, version };
InfoRequest info_request(const std::vector<std::string>& argv);

// What "--help" prints: the command line the program takes.
std::string_view usage_text();

}  // namespace velquist
