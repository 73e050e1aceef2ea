/*
 * Reads links and options from the command line and from new-URL events. The link readers parse
 * each candidate with `Url::parse`, and the option checks each scan argv on their own, so they can
 * be called in any order.
 */
#include "app/shell/deep_link_rules.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/url/url.h"

namespace velquist {
namespace {

// Every option the program takes.
constexpr std::array<std::string_view, 6> kOptions = {"--minimized", "--quit", "--help", "-h",
                                                      "--version", "-V"};

}  // namespace

std::vector<std::string> links_in_arguments(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return {};
  const auto url = Url::parse(argv[1]);
  // The argument goes back as given, not as a reserialised form of the parsed URL.
  if (!url || url->scheme() != "velquist") return {};
  return {argv[1]};
}

std::optional<std::vector<std::string>> links_in_event(std::string_view payload) {
  const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
  // Parsing without exceptions gives a discarded value for bad JSON; valid JSON that is not an
  // array, such as an object, also drops the event.
  if (event.is_discarded() || !event.is_array()) return std::nullopt;
  std::vector<std::string> links;
  for (const nlohmann::json& item : event) {
    // One item that is not a string, or does not parse, drops the whole list. An empty array gives
    // an empty list, not none.
    if (!item.is_string()) return std::nullopt;
    std::string link = item.get<std::string>();
    if (!Url::parse(link)) return std::nullopt;
    links.push_back(std::move(link));
  }
  return links;
}

bool started_minimized(const std::vector<std::string>& argv) {
  return std::ranges::find(argv, "--minimized") != argv.end();
}

bool asks_to_quit(const std::vector<std::string>& argv) {
  // The size check keeps `argv.begin() + 1` within range when argv is empty.
  return argv.size() > 1 && std::ranges::find(argv.begin() + 1, argv.end(), "--quit") != argv.end();
}

InfoRequest info_request(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return {};
  const std::vector<std::string> given(argv.begin() + 1, argv.end());
  for (const std::string& argument : given) {
    // Arguments that do not begin with '-', such as links, are skipped. Since this runs before the
    // help check, "--help --verbose" gives unknown_option for "--verbose".
    if (!argument.starts_with('-')) continue;
    if (std::ranges::find(kOptions, argument) == kOptions.end()) {
      return {.kind = InfoRequest::Kind::unknown_option, .option = argument};
    }
  }
  const auto has = [&](std::string_view long_name, std::string_view short_name) {
    return std::ranges::any_of(given, [&](const std::string& argument) {
      return argument == long_name || argument == short_name;
    });
  };
  // Help is checked first, so "-h -V" gives help.
  if (has("--help", "-h")) return {.kind = InfoRequest::Kind::help, .option = {}};
  if (has("--version", "-V")) return {.kind = InfoRequest::Kind::version, .option = {}};
  // Known options alone, such as "--minimized" or "--quit", ask for nothing.
  return {};
}

std::string_view usage_text() {
  return "Usage: velquist [--minimized | --quit | velquist://LINK | --help | --version]\n"
         "\n"
         "Starts the tray tool, or brings the running one's window forward.\n"
         "\n"
         "  --minimized      start with the window hidden\n"
         "  --quit           end the running tool; starts none\n"
         "  velquist://LINK  hand a link to the tool (the one argument), as the desktop does\n"
         "  -h, --help       print this text and exit\n"
         "  -V, --version    print the version and exit\n";
}

}  // namespace velquist
