#include "platform/desktop/vrchat_log_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "base/text.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

fs::path proton_logs(const fs::path& library) {
  return library / "steamapps/compatdata/438100/pfx/drive_c/users/steamuser/AppData/LocalLow/VRChat/VRChat";
}

using Candidates = std::vector<VrchatLogFolderCandidate>;

class VrchatLogFolder : public testing::Test {
 protected:
  Candidates candidates() const { return vrchat_log_folder_candidates(env_of({{"HOME", home}})); }

  fs::path home = test::make_temp_dir("home");
  fs::path windows_style = home / "AppData/LocalLow/VRChat/VRChat";
};

TEST_F(VrchatLogFolder, NoProfileAndNoHomeGivesNothing) {
  EXPECT_TRUE(vrchat_log_folder_candidates(env_of({})).empty());
}

// Every folder comes whether it exists or not (VRChat may not have run yet), each path once,
// the Windows-style one first; a library is marked where the list names VRChat's app.
TEST_F(VrchatLogFolder, EveryFolderOnceAndWhereVrchatIsInstalled) {
  const fs::path native = home / ".local/share/Steam";
  const fs::path library = test::make_temp_dir("games") / "Steam \"Library\"";
  fs::create_directories(native / "steamapps");
  std::ofstream(native / "steamapps/libraryfolders.vdf")
      << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << native.string()
      << "\"\n\t\t\"apps\" { \"228980\" \"1\" }\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\""
      << library.parent_path().string()
      << "/Steam \\\"Library\\\"\"\n\t\t\"apps\" { \"438100\" \"1\" }\n\t}\n}\n";
  EXPECT_EQ(candidates(),
            (Candidates{{windows_style},
                        {proton_logs(home / ".steam/steam")},
                        {proton_logs(native)},
                        {proton_logs(library), true},
                        {proton_logs(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam")},
                        {proton_logs(home / "snap/steam/common/.local/share/Steam")}}));
  const fs::path profile = test::make_temp_dir("profile");
  EXPECT_EQ(vrchat_log_folder_candidates(env_of({{"USERPROFILE", profile}, {"HOME", home}}))[0],
            VrchatLogFolderCandidate{profile / "AppData/LocalLow/VRChat/VRChat"});
}

// Asked again, the list follows Steam's library lists: a library added while the tool runs
// comes in, and one taken out goes.
TEST_F(VrchatLogFolder, TheListFollowsSteamsLibraryLists) {
  const fs::path native = home / ".local/share/Steam";
  const fs::path library = test::make_temp_dir("games");
  VrchatLogFolderList list(env_of({{"HOME", home}}));
  EXPECT_EQ(list.candidates(), candidates());
  fs::create_directories(native / "steamapps");
  std::ofstream(native / "steamapps/libraryfolders.vdf")
      << "\"libraryfolders\" { \"1\" { \"path\" \"" << library.string()
      << "\" \"apps\" { \"438100\" \"1\" } } }";
  EXPECT_EQ(std::ranges::count(list.candidates(), VrchatLogFolderCandidate{proton_logs(library), true}), 1);
  fs::remove(native / "steamapps/libraryfolders.vdf");
  EXPECT_EQ(list.candidates(), candidates());
}

// Every place a Steam install keeps VRChat's prefix: in a root itself (native, Flatpak, snap),
// or in a library that a root's list names, in the list's current form or the pre-2021 one.
TEST(VrchatLogFolderLayouts, EverySteamLayout) {
  const std::string current_list =
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"{root}\"\n"
      "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"/not/a/library\"\n\t\t}\n\t}\n"
      "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"{library}\"\n\t\t\"label\"\t\t\"\"\n"
      "\t\t\"apps\"\n\t\t{\n\t\t\t\"438100\"\t\t\"1234\"\n\t\t}\n\t}\n}\n";
  const std::string legacy_list =
      "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1612345678\"\n"
      "\t\"ContentStatsID\"\t\t\"-1234567890123456789\"\n\t\"1\"\t\t\"{library}\"\n}\n";
  const fs::path native_link = ".steam/steam";
  const fs::path native = ".local/share/Steam";
  const fs::path flatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  const fs::path snap = "snap/steam/common/.local/share/Steam";
  const struct {
    const char* what;
    fs::path root;
    std::string list;  // empty: no list; {root} and {library} stand for the folders
    bool in_library;
  } layouts[] = {
      {"native root", native, "", false},
      {"~/.steam/steam root", native_link, "", false},
      {"Flatpak root", flatpak, "", false},
      {"snap root", snap, "", false},
      {"library in the current list", native, current_list, true},
      {"library in the pre-2021 list", native, legacy_list, true},
      {"library in a snap root's pre-2021 list", snap, legacy_list, true},
      {"library in a Flatpak root's current list", flatpak, current_list, true},
  };
  for (const auto& layout : layouts) {
    const fs::path home = test::make_temp_dir("home");
    const fs::path root = home / layout.root;
    const fs::path library = test::make_temp_dir("games") / "Steam Library";
    fs::create_directories(root / "steamapps");
    if (!layout.list.empty()) {
      std::string list = layout.list;
      replace_all(list, "{root}", root.string());
      replace_all(list, "{library}", library.string());
      std::ofstream(root / "steamapps/libraryfolders.vdf") << list;
    }
    // Only the current list says which library holds VRChat.
    const VrchatLogFolderCandidate expected{proton_logs(layout.in_library ? library : root),
                                            layout.in_library && layout.list == current_list};
    EXPECT_EQ(std::ranges::count(vrchat_log_folder_candidates(env_of({{"HOME", home}})), expected),
              1)
        << layout.what;
  }
}

// Steam's library list replaced by a FIFO or a link to a device without end: the search
// neither waits nor reads for ever, and the roots' own folders still come.
TEST_F(VrchatLogFolder, ALibraryListThatIsNoFileIsPassedOver) {
  const fs::path native = home / ".local/share/Steam";
  fs::create_directories(native / "steamapps");
  const fs::path list = native / "steamapps/libraryfolders.vdf";
  const std::function<void(const fs::path&)> plants[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
  };
  for (const auto& plant : plants) {
    fs::remove(list);
    plant(list);
    EXPECT_EQ(candidates().size(), 5u);
  }
}

}  // namespace
}  // namespace velquist
