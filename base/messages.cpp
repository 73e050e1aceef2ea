/*
 * Looks up texts in kCatalog, a table indexed by message number and then by language, and fills
 * numbered placeholders, one argument per pass.
 */
#include "base/messages.h"

#include "base/catalog.h"

namespace velquist {

std::string_view message_text(UiLanguage language, MessageId id) {
  const auto index = static_cast<std::size_t>(id);
  // A number past the table falls back to message 0.
  return kCatalog[index < kCatalog.size() ? index : 0][static_cast<std::size_t>(language)];
}

std::string format_message(UiLanguage language, MessageId id,
                           const std::vector<std::string>& args) {
  std::string result(message_text(language, id));
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string placeholder = "{";
    placeholder += std::to_string(i);
    placeholder += '}';
    std::string next;
    std::size_t from = 0;
    for (std::size_t at = result.find(placeholder); at != std::string::npos;
         at = result.find(placeholder, from)) {
      next.append(result, from, at - from);
      next += args[i];
      from = at + placeholder.size();
    }
    next.append(result, from);
    // Each pass rebuilds the text, so with args {"{1}", "x"} the "{0}" becomes "{1}" and the next
    // pass turns it into "x".
    result = std::move(next);
  }
  return result;
}

std::string format_message(MessageId id, const std::vector<std::string>& args) {
  return format_message(current_ui_language(), id, args);
}

}  // namespace velquist
