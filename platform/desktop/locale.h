#pragma once

#include <string>
#include <vector>

namespace velquist {

// The user's preferred UI languages as language tags, most preferred first: the entries of
// LANGUAGE, then the first of LC_ALL, LC_MESSAGES and LANG that is set. Codeset and modifier
// are dropped and "_" becomes "-" ("zh_TW.UTF-8" gives "zh-TW"); "C" and "POSIX" give nothing.
std::vector<std::string> preferred_ui_languages();

}  // namespace velquist
