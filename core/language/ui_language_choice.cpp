/*
 * Collects candidate tags in priority order and returns the first one parse_language_tag accepts.
 */
#include "core/language/ui_language_choice.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/locale.h"

namespace velquist {

UiLanguage choose_ui_language(std::optional<std::string_view> setting) {
  std::vector<std::string> candidates;
  // An unset variable adds nothing. A set but unrecognised value does not stop the search: the
  // loop moves on to the next candidate.
  if (const char* env = std::getenv("VELQUIST_LANG")) candidates.emplace_back(env);
  if (setting) candidates.emplace_back(*setting);
  const std::vector<std::string> preferred = preferred_ui_languages();
  if (!preferred.empty()) candidates.push_back(preferred.front());

  for (const std::string& candidate : candidates) {
    if (auto language = parse_language_tag(candidate)) return *language;
  }
  return UiLanguage::En;
}

}  // namespace velquist
