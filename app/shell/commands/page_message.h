#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/commands/command_args.h"

namespace velquist {

// One message of the page's bridge, decoded but not yet checked against the rights.
struct PageMessage {
  std::string caller_url;  // the address of the page that sent it, as the bridge reports it
  std::string name;        // a command or an event function
  nlohmann::json args;     // the arguments object ({} when the request has none)
  bool bytes = false;      // the page sent a bytes payload instead of arguments

  // The arguments as a command reads them.
  CallArgs call_args() const;
};

// The bridge's text {"url": "...", "req": "<the request's JSON text>"}, the request being
// {"cmd": "...", "args": {...}} or {"cmd": "...", "bytes": true}; none when it is not of
// that form.
std::optional<PageMessage> decode_page_message(std::string_view text);

}  // namespace velquist
