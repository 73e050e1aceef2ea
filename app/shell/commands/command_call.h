#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "base/error.h"

namespace velquist {

// A successful command's body: compact JSON text, or raw bytes (only "get_last_clip").
struct JsonText {
  std::string text;
};
struct RawBytes {
  std::string bytes;
};
using CommandOutput = std::variant<JsonText, RawBytes>;

// The answer a page receives: a body, or the error text.
struct CommandAnswer {
  bool ok = true;
  CommandOutput body;
  std::string error;
};

// Settles a page's call exactly once, from any thread. Later answers are ignored; a responder
// dropped unanswered rejects the call with a fixed text, so no call is left pending.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void answer(CommandAnswer answer);
  void succeed(CommandOutput body) { answer({true, std::move(body), {}}); }
  void reject(std::string text) { answer({false, JsonText{}, std::move(text)}); }

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

inline constexpr const char* kUnansweredText = "the command ended without an answer";

// A bytes payload sent in place of an arguments object.
struct BytesPayload {};

// One call of a page's command, as the bridge hands it over.
struct CommandCall {
  std::string name;
  std::variant<nlohmann::json, BytesPayload> args;
  Responder responder;
};

// Answer bodies.
JsonText json_null();
// A JSON value as compact text; the serialiser's text when it cannot be written (bad UTF-8).
Result<CommandOutput> json_output(const nlohmann::json& value);

}  // namespace velquist
