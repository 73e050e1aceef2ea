/*
 * Maps an upload error to one reason word by searching its full text. It tries four tests in
 * order: message 60's text in any language, then a JSON error code quoted from the body, then
 * message 70's text followed by a code, and finally whether the HTTP client's own error is in the
 * chain. Codes are folded into a fixed set by reason_of_code, and unknown codes become "other".
 */
#include "app/engine/posting/upload_fail_reason.h"

#include <array>
#include <optional>
#include <string_view>

#include "base/messages.h"
#include "base/text.h"

namespace velquist {
namespace {

// The order the languages are tried in, whatever the language is now.
constexpr std::array kLanguages = {UiLanguage::Ja, UiLanguage::En, UiLanguage::Ko,
                                   UiLanguage::ZhHant};

// The message's text before its "{0}".
std::string_view text_before_placeholder(UiLanguage language, MessageId id) {
  const std::string_view text = message_text(language, id);
  // Without "{0}", find gives npos and the whole text is the prefix.
  return text.substr(0, text.find("{0}"));
}

std::string reason_of_code(std::string_view code) {
  if (code == "slot_closed" || code == "not_started" || code == "already_posted" ||
      code == "invalid_video" || code == "unsupported_codec") {
    return std::string(code);
  }
  if (code == "media_too_large" || code == "payload_too_large") return "too_large";
  // Exact names are checked first, so "invalid_video" keeps its own reason rather than falling
  // under the "invalid_" prefix.
  for (std::string_view prefix :
       {"invalid_", "video_required", "unsupported_media", "missing_media"}) {
    if (code.starts_with(prefix)) return "invalid_media";
  }
  return "other";
}

// The code the service sent in a JSON body quoted in the text: `"error":"<code>"`.
std::optional<std::string_view> body_code(std::string_view text) {
  constexpr std::string_view kKey = R"("error":")";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + kKey.size());
  // For a body `{"error":"slot_closed"}` this gives "slot_closed"; with no closing quote, the rest
  // of the text is taken.
  return rest.substr(0, rest.find('"'));
}

// The code after message 70's text, up to its next occurrence, trimmed.
std::optional<std::string> refusal_code(std::string_view text) {
  for (UiLanguage language : kLanguages) {
    const std::string_view prefix = text_before_placeholder(language, MessageId{70});
    const auto at = text.find(prefix);
    // An empty prefix would match at position 0 of any text, so that language is skipped.
    if (prefix.empty() || at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + prefix.size());
    // Cutting at the prefix's next occurrence keeps a repeated message from adding its text to the
    // code.
    rest = rest.substr(0, rest.find(prefix));
    return std::string(trim_unicode_whitespace(rest));
  }
  return std::nullopt;
}

}  // namespace

std::string upload_fail_reason(const Error& error) {
  const std::string text = error.full_text();
  for (UiLanguage language : kLanguages) {
    const std::string_view prefix = text_before_placeholder(language, MessageId{60});
    // Only the part before the size is matched, since the size in message 60 differs from error to
    // error.
    if (!prefix.empty() && text.find(prefix) != std::string::npos) return "too_large";
  }
  if (const auto code = body_code(text)) return reason_of_code(*code);
  if (const auto code = refusal_code(text)) return reason_of_code(*code);
  return error.has_http_client_error() ? "network" : "other";
}

}  // namespace velquist
