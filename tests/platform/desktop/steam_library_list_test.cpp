#include "platform/desktop/steam_library_list.h"

#include <gtest/gtest.h>

namespace velquist {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(ParseSteamLibraryList, BothFormsAndOnlyTheirLibraryEntries) {
  const struct {
    const char* what;
    std::string_view vdf;
    Paths expected;
  } cases[] = {
      {"current form; the apps block's numbered keys are sizes",
       R"("libraryfolders" { "0" { "path" "/home/a/.local/share/Steam" "contentid" "77"
          "apps" { "228980" "29000" "438100" "/x" } } "1" { "path" "/mnt/g" "label" "" } })",
       {"/home/a/.local/share/Steam", "/mnt/g"}},
      {"pre-2021 form; its other keys are statistics",
       R"("LibraryFolders" { "TimeNextStatsReport" "1612345678" "ContentStatsID" "-98765"
          "1" "/mnt/games/SteamLibrary" "2" "/media/b \"quoted\"" })",
       {"/mnt/games/SteamLibrary", "/media/b \"quoted\""}},
      {"bare words, comments, empty paths",
       "// written by Steam\nLibraryFolders\n{\n\t1\t/mnt/a // the first\n\t\"2\"\t\"\"\n}\n",
       {"/mnt/a"}},
      {"a path key outside a numbered block",
       R"("libraryfolders" { "path" "/a" "x" { "path" "/b" } "1" { "path" "/c" } })",
       {"/c"}},
      {"cut short", R"("libraryfolders" { "0" { "path" "/a" } "1" { "path)", {"/a"}},
      {"not a list", "}}} {{ \"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_steam_library_list(c.vdf), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace velquist
