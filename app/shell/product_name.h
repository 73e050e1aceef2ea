#pragma once

#include <string>

#include "base/ui_language.h"

namespace velquist {

// The product's name as the user sees it (tray tooltip, window title, dialogs).
std::string product_name(UiLanguage language);

}  // namespace velquist
