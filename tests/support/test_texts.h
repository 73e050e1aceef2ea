#pragma once

// Texts the tests compare against: a catalog message, a command handler's result, the names
// of queued telemetry events. Header-only, as command_runner.h: the test support library does
// not link the shell.

#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "app/engine/state/engine.h"
#include "app/shell/commands/command_call.h"
#include "base/error.h"
#include "base/messages.h"

namespace velquist::test {

// Catalog message `id` in the current language, placeholders filled from `args`.
inline std::string msg(int id, const std::vector<std::string>& args = {}) {
  return format_message(MessageId{static_cast<std::uint8_t>(id)}, args);
}

// A handler's JSON answer, or "error: " and the full error text.
inline std::string answer_text(const Result<CommandOutput>& result) {
  if (!result) return "error: " + result.error().full_text();
  return std::get<JsonText>(*result).text;
}

inline std::vector<std::string> event_names(const std::deque<TelemetryEvent>& events) {
  std::vector<std::string> out;
  for (const TelemetryEvent& e : events) out.push_back(e.name);
  return out;
}

}  // namespace velquist::test
