#include "app/shell/deep_link_rules.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/url/url.h"

namespace velquist {

std::vector<std::string> links_in_arguments(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return {};
  const auto url = Url::parse(argv[1]);
  if (!url || url->scheme() != "velquist") return {};
  return {argv[1]};
}

std::optional<std::vector<std::string>> links_in_event(std::string_view payload) {
  const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
  if (event.is_discarded() || !event.is_array()) return std::nullopt;
  std::vector<std::string> links;
  for (const nlohmann::json& item : event) {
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
  return argv.size() > 1 && std::ranges::find(argv.begin() + 1, argv.end(), "--quit") != argv.end();
}

InfoRequest info_request(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return InfoRequest::none;
  const auto given = [&](const char* option) {
    return std::ranges::find(argv.begin() + 1, argv.end(), option) != argv.end();
  };
  if (given("--help")) return InfoRequest::help;
  if (given("--version")) return InfoRequest::version;
  return InfoRequest::none;
}

std::string_view usage_text() {
  return "Usage: velquist [--minimized | --quit | velquist://LINK | --help | --version]\n"
         "\n"
         "Starts the tray tool, or brings the running one's window forward.\n"
         "\n"
         "  --minimized      start with the window hidden\n"
         "  --quit           end the running tool; starts none\n"
         "  velquist://LINK  hand a link to the tool (the one argument), as the desktop does\n"
         "  --help           print this text and exit\n"
         "  --version        print the version and exit\n";
}

}  // namespace velquist
