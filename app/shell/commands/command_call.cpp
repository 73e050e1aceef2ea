/*
 * Settles a page's call once: an atomic flag in the shared state passes only the first answer to
 * the sink, the destructor rejects an unanswered call, and a moved-from responder, having no
 * state, does nothing.
 */
#include "app/shell/commands/command_call.h"

#include "core/json/json_writer.h"

namespace velquist {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

Responder::~Responder() {
  if (state_ && !state_->answered.load()) reject(kUnansweredText);
}

void Responder::answer(CommandAnswer answer) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(answer));
}

JsonText json_null() { return JsonText{"null"}; }

Result<CommandOutput> json_output(const nlohmann::json& value) {
  auto text = dump_json(value);
  if (!text) return fail(text.error());
  return CommandOutput{JsonText{std::move(*text)}};
}

}  // namespace velquist
