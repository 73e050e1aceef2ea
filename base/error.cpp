/*
 * Constructs errors of each kind and reads their cause chains. context wraps a copy of this error
 * as the cause of a new Plain error, so a chain grows outward; the text methods walk from the
 * outermost error to the innermost, and each has_* check accepts its kind at any depth.
 */
#include "base/error.h"

#include "base/messages.h"

namespace velquist {

Error Error::message(std::string text) { return Error(ErrorKind::Plain, std::move(text)); }

Error Error::unauthorized() { return Error(ErrorKind::Unauthorized, {}); }

Error Error::http_client(std::string text) {
  return Error(ErrorKind::HttpClient, std::move(text));
}

Error Error::answer_lost(std::string text) {
  return Error(ErrorKind::AnswerLost, std::move(text));
}

Error Error::server_fault(std::string text) {
  return Error(ErrorKind::ServerFault, std::move(text));
}

Error Error::context(std::string text) const {
  Error outer(ErrorKind::Plain, std::move(text));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

std::string Error::short_text() const {
  if (kind_ == ErrorKind::Unauthorized) {
    return std::string(message_text(current_ui_language(), MessageId{65}));
  }
  return text_;
}

std::string Error::full_text() const {
  std::string text = short_text();
  // For message("read failed") with context("load") added, the text is "load: read failed".
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    text += ": ";
    text += e->short_text();
  }
  return text;
}

std::string Error::debug_text() const {
  return kind_ == ErrorKind::Unauthorized ? std::string("Unauthorized") : text_;
}

bool Error::has_kind(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

bool Error::is_unauthorized() const { return has_kind(ErrorKind::Unauthorized); }

bool Error::has_http_client_error() const {
  // AnswerLost counts as a transport failure too, so a caller that checks only this still sees a
  // lost answer.
  return has_kind(ErrorKind::HttpClient) || has_kind(ErrorKind::AnswerLost);
}

bool Error::has_answer_lost() const { return has_kind(ErrorKind::AnswerLost); }

bool Error::has_server_fault() const { return has_kind(ErrorKind::ServerFault); }

}  // namespace velquist
