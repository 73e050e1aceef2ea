#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace velquist {

// What kind of failure an error is. Callers branch on `Unauthorized` (sign out locally), on
// `HttpClient` (a transport failure: no connection, time-out), on `AnswerLost` (a transport
// failure after the whole request went out: the service may have acted on it) and on
// `ServerFault` (the service answered with a 5xx status: its own fault, which passes) found
// anywhere in the chain; everything else is only shown.
enum class ErrorKind { Plain, Unauthorized, HttpClient, AnswerLost, ServerFault };

// The general error value: a message and an optional chain of causes. Context added in front
// makes the earlier error the cause. Copies share the chain.
class Error {
 public:
  static Error message(std::string text);
  static Error unauthorized();
  static Error http_client(std::string text);
  // A transport failure once the whole request was sent: its answer never came in full.
  static Error answer_lost(std::string text);
  static Error server_fault(std::string text);

  // Returns a new error with `text` in front and this error as its cause.
  [[nodiscard]] Error context(std::string text) const;

  // The outermost message alone. For `Unauthorized` this is catalog message 65 in the
  // language current now, so an error made earlier reads in today's language.
  [[nodiscard]] std::string short_text() const;
  // Every message from the outermost to the innermost, joined by ": ".
  [[nodiscard]] std::string full_text() const;
  // The outermost message as a developer reads it ("Unauthorized" for that kind).
  [[nodiscard]] std::string debug_text() const;

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  // True when this error or any of its causes is `Unauthorized`.
  [[nodiscard]] bool is_unauthorized() const;
  // True when this error or any of its causes came from the HTTP client's transport.
  [[nodiscard]] bool has_http_client_error() const;
  // True when the transport sent the whole request and then lost its answer.
  [[nodiscard]] bool has_answer_lost() const;
  // True when this error or any of its causes is a 5xx reply of the service.
  [[nodiscard]] bool has_server_fault() const;

 private:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  [[nodiscard]] bool has_kind(ErrorKind kind) const;

  ErrorKind kind_;
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("...")`.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error::message(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace velquist
