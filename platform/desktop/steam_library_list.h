#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velquist {

// One library folder of a Steam install.
struct SteamLibrary {
  std::filesystem::path path;
  // The ids of the apps installed in it, where the list says (its pre-2021 form does not).
  std::vector<std::string> apps = {};

  bool operator==(const SteamLibrary&) const = default;
};

// The library folders listed in the text of Steam's steamapps/libraryfolders.vdf, in order.
// Two forms exist: since 2021 each library is a numbered block holding a "path" key and an
// "apps" block keyed by app id; before that the numbered keys under "LibraryFolders" held the
// paths themselves.
std::vector<SteamLibrary> parse_steam_library_list(std::string_view vdf);

}  // namespace velquist
