#pragma once

#include <array>
#include <string_view>

#include "base/messages.h"

namespace velquist {

// The catalog: kCatalog[id][language index]. Compiled in; every entry is present.
extern const std::array<std::array<std::string_view, kUiLanguageCount>, kMessageCount> kCatalog;

}  // namespace velquist
