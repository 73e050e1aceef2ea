#pragma once

// Calls the page's commands through the real dispatcher against an EngineFixture's engine,
// and hands back the answer. Header-only: the test support library does not link the shell.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/context/app_context.h"
#include "app/engine/account/web_link.h"
#include "app/shell/commands/command_dispatch.h"
#include "app/shell/shell_app.h"
#include "core/url/url.h"
#include "tests/support/engine_fixture.h"

namespace velquist::test {

class CommandRunner {
 public:
  explicit CommandRunner(EngineFixture& fixture)
      : fixture_(fixture), app_(generate_app_context(), fixture.runtime, nullptr) {
    app_.manage_engine(fixture.shared());
  }

  ShellApp& app() { return app_; }

  // Dispatches the call and runs what it spawned; the answer it got.
  CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::optional<CommandAnswer> answer;
    CommandCall c{name, std::move(args),
                  Responder([&](CommandAnswer a) { answer = std::move(a); })};
    dispatch_command(app_, c);
    fixture_.runtime.run_all();
    return answer.value_or(CommandAnswer{false, JsonText{}, "unanswered"});
  }

  // Begins a web link, then hands the engine the link the browser would bring back for
  // `code` at `server`, with the pass phrase of the page begin_web_link opened; what the link
  // spawned waits. False when no page was opened.
  bool follow_web_link(const std::string& server, const std::string& code) {
    const std::size_t opened_before = fixture_.shell.opened().size();
    if (!call("begin_web_link").ok || fixture_.shell.opened().size() <= opened_before) return false;
    const std::string opened = fixture_.shell.opened().at(opened_before);
    const std::size_t n = opened.find("n=");
    if (n == std::string::npos) return false;
    const auto link = Url::parse("velquist://pair?server=" + server + "&code=" + code +
                                 "&n=" + opened.substr(n + 2));
    if (!link) return false;
    handle_deep_link(fixture_.engine(), *link);
    return true;
  }

  // The JSON body of a successful answer, or {"error": text}.
  nlohmann::json json(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    CommandAnswer answer = call(name, std::move(args));
    if (!answer.ok) return nlohmann::json{{"error", answer.error}};
    return nlohmann::json::parse(std::get<JsonText>(answer.body).text);
  }

 private:
  EngineFixture& fixture_;
  ShellApp app_;
};

inline nlohmann::json error_json(const std::string& text) { return {{"error", text}}; }

}  // namespace velquist::test
