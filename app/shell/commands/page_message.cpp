#include "app/shell/commands/page_message.h"

#include "core/json/json_reader.h"

namespace velquist {

namespace {

// The request's JSON, or a discarded value when it is not JSON or nests deeper than the
// project's strict reader allows. The parser itself does not recurse, but copying, writing
// and describing a value do, so a page could otherwise exhaust the stack with a few megabytes
// of brackets.
nlohmann::json parse_request(const std::string& text) {
  bool too_deep = false;
  auto bounded = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) &&
        depth >= JsonCursor::kMaxDepth) {
      too_deep = true;
      return false;
    }
    return !too_deep;
  };
  nlohmann::json request = nlohmann::json::parse(text, bounded, false);
  if (too_deep) return nlohmann::json::value_t::discarded;
  return request;
}

}  // namespace

CallArgs PageMessage::call_args() const {
  if (bytes) return BytesPayload{};
  return args;
}

std::optional<PageMessage> decode_page_message(std::string_view text) {
  const nlohmann::json outer = nlohmann::json::parse(text, nullptr, false);
  if (!outer.is_object()) return std::nullopt;
  const auto url = outer.find("url");
  const auto req = outer.find("req");
  if (url == outer.end() || !url->is_string() || req == outer.end() || !req->is_string()) {
    return std::nullopt;
  }
  nlohmann::json request = parse_request(req->get_ref<const std::string&>());
  if (!request.is_object()) return std::nullopt;
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return std::nullopt;

  PageMessage message;
  message.caller_url = url->get<std::string>();
  message.name = cmd->get<std::string>();
  const auto bytes = request.find("bytes");
  message.bytes = bytes != request.end() && *bytes == true;
  const auto args = request.find("args");
  message.args = args != request.end() ? std::move(*args) : nlohmann::json::object();
  return message;
}

}  // namespace velquist
