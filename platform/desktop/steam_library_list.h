#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace velquist {

// The library folders listed in the text of Steam's steamapps/libraryfolders.vdf, in order.
// Two forms exist: since 2021 each library is a numbered block holding a "path" key; before
// that the numbered keys under "LibraryFolders" held the paths themselves.
std::vector<std::filesystem::path> parse_steam_library_list(std::string_view vdf);

}  // namespace velquist
