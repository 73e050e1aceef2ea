#pragma once

#include <optional>
#include <string_view>

#include "base/ui_language.h"

namespace velquist {

// Picks the language from, in order, the environment variable VELQUIST_LANG, `setting`, and
// the first of the user's preferred desktop languages; the first recognised tag wins, else
// English.
UiLanguage choose_ui_language(std::optional<std::string_view> setting);

}  // namespace velquist
