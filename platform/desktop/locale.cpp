/*
 * Builds the ordered list of UI language tags from the locale environment variables, turning POSIX
 * locale names into tags.
 */
#include "platform/desktop/locale.h"

#include <cstdlib>
#include <string_view>

namespace velquist {
namespace {

void add_locale(std::string_view locale, std::vector<std::string>& out) {
  // For example, "sr_RS@latin" is cut to "sr_RS" and becomes "sr-RS". Empty entries, such as those
  // from "::" in LANGUAGE, give nothing.
  const auto cut = locale.find_first_of(".@");
  std::string tag(locale.substr(0, cut));
  if (tag.empty() || tag == "C" || tag == "POSIX") return;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  out.push_back(std::move(tag));
}

}  // namespace

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> tags;
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string_view rest = language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add_locale(rest.substr(0, colon), tags);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Only the first of these that is set and not empty counts. Its tag is appended after
  // LANGUAGE's, even when it repeats one of them.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      add_locale(value, tags);
      break;
    }
  }
  return tags;
}

}  // namespace velquist
