/*
 * Checks parse_steam_library_list against a table of library-list texts: the current form with
 * numbered blocks holding a path and an apps block, the pre-2021 form where a numbered key names
 * the path itself, bare words and comments, misplaced keys, a text cut short, and one that is no
 * list.
 */
#include "platform/desktop/steam_library_list.h"

#include <gtest/gtest.h>

namespace velquist {
namespace {

using Libraries = std::vector<SteamLibrary>;

TEST(ParseSteamLibraryList, BothFormsAndOnlyTheirLibraryEntries) {
  const struct {
    const char* what;
    std::string_view vdf;
    // Only keys of an apps block become app ids, never its values: in the first case "29000" and
    // "/x" are values, leaving "228980" and "438100".
    Libraries expected;
  } cases[] = {
      {"current form; the apps block is keyed by app id",
       R"("libraryfolders" { "0" { "path" "/home/a/.local/share/Steam" "contentid" "77"
          "apps" { "228980" "29000" "438100" "/x" } } "1" { "path" "/mnt/g" "label" "" } })",
       {{"/home/a/.local/share/Steam", {"228980", "438100"}}, {"/mnt/g"}}},
      {"apps before the path; an apps block outside a library",
       R"("libraryfolders" { "apps" { "1" "2" } "5" { "apps" { "438100" "9" "x" "1" }
          "path" "/mnt/v" } })",
       {{"/mnt/v", {"438100"}}}},
      {"pre-2021 form; its other keys are statistics",
       R"("LibraryFolders" { "TimeNextStatsReport" "1612345678" "ContentStatsID" "-98765"
          "1" "/mnt/games/SteamLibrary" "2" "/media/b \"quoted\"" })",
       {{"/mnt/games/SteamLibrary"}, {"/media/b \"quoted\""}}},
      {"bare words, comments, empty paths",
       "// written by Steam\nLibraryFolders\n{\n\t1\t/mnt/a // the first\n\t\"2\"\t\"\"\n}\n",
       {{"/mnt/a"}}},
      {"a path key outside a numbered block",
       R"("libraryfolders" { "path" "/a" "x" { "path" "/b" } "1" { "path" "/c" } })",
       {{"/c"}}},
      {"cut short", R"("libraryfolders" { "0" { "path" "/a" } "1" { "path)", {{"/a"}}},
      {"not a list", "}}} {{ \"", {}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ does not stop the loop, so every case runs, and c.what names the failing one.
    EXPECT_EQ(parse_steam_library_list(c.vdf), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace velquist
