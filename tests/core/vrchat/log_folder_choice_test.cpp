#include "core/vrchat/log_folder_choice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path proton_logs(const fs::path& library) {
  return library / "steamapps/compatdata/438100/pfx/drive_c/users/steamuser/AppData/LocalLow/VRChat/VRChat";
}

// A log last written `age` ago.
void write_log(const fs::path& folder, const std::string& name, fs::file_time_type::duration age) {
  fs::create_directories(folder);
  std::ofstream(folder / name) << "2025.03.10 21:00:00 Log        -  x\n";
  fs::last_write_time(folder / name, fs::file_time_type::clock::now() - age);
}

// A user's Steam: the main library (the native root) and a second library, with the list
// naming VRChat's app under the second one; the Windows-style folder beside them.
struct SteamHome {
  SteamHome() {
    fs::create_directories(main / "steamapps");
    std::ofstream(main / "steamapps/libraryfolders.vdf")
        << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << main.string()
        << "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"29000\"\n\t\t}\n\t}\n"
        << "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" << second.string()
        << "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"438100\"\t\t\"9000000\"\n\t\t}\n\t}\n}\n";
  }

  std::vector<VrchatLogFolderCandidate> candidates() const {
    return vrchat_log_folder_candidates([this](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home.string();
      return std::nullopt;
    });
  }

  fs::path home = test::make_temp_dir("home");
  fs::path main = home / ".local/share/Steam";
  fs::path second = test::make_temp_dir("games") / "SteamLibrary";
  fs::path windows_style = home / "AppData/LocalLow/VRChat/VRChat";
};

constexpr auto kToday = 1min;
constexpr auto kMarch = 24h * 280;

TEST(LogFolderChoice, TheInstallInUseWins) {
  enum Where { Main, Second, WindowsStyle, None };
  const struct {
    const char* shape;
    std::map<Where, fs::file_time_type::duration> logs;  // where a log is, and its age
    std::vector<Where> folders_without_logs;
    Where chosen;
  } cases[] = {
      {"leftover prefix in the main library, VRChat in the second", {{Main, kMarch}, {Second, kToday}},
       {}, Second},
      {"the main library's log is the newer", {{Main, kToday}, {Second, kMarch}}, {}, Main},
      {"only the old prefix has a log", {{Main, kMarch}}, {Second}, Main},
      {"no log anywhere: where Steam lists VRChat", {}, {Main, WindowsStyle}, Second},
      {"the Windows-style folder beside a newer Proton one", {{WindowsStyle, kMarch}, {Main, kToday}},
       {}, Main},
      {"the Windows-style folder is the newer", {{WindowsStyle, kToday}, {Main, kMarch}}, {},
       WindowsStyle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const SteamHome steam;
    const std::map<Where, fs::path> folders = {{Main, proton_logs(steam.main)},
                                               {Second, proton_logs(steam.second)},
                                               {WindowsStyle, steam.windows_style}};
    for (const auto& [where, age] : c.logs) {
      write_log(folders.at(where), "output_log_2025-03-10_21-00-00.txt", age);
    }
    for (const Where where : c.folders_without_logs) fs::create_directories(folders.at(where));
    LogFolderChoice choice;
    EXPECT_EQ(choice.choose(steam.candidates()), folders.at(c.chosen));
  }
}

// Without a library list or a log, a prefix that exists comes before the Windows-style
// folder, which is the last resort.
TEST(LogFolderChoice, WithoutLogsOrListAnExistingFolderElseTheWindowsStyleOne) {
  const fs::path home = test::make_temp_dir("home");
  const std::vector<VrchatLogFolderCandidate> candidates = {
      {home / "AppData/LocalLow/VRChat/VRChat"}, {proton_logs(home / ".local/share/Steam")}};
  LogFolderChoice choice;
  EXPECT_EQ(choice.choose({}), std::nullopt);
  EXPECT_EQ(choice.choose(candidates), candidates[0].folder);
  fs::create_directories(candidates[1].folder);
  EXPECT_EQ(choice.choose(candidates), candidates[1].folder);
}

// VRChat moved while the tool runs: a newer log in another folder is seen at the next choice,
// though the followed folder and its log stay as they were.
TEST(LogFolderChoice, ANewerLogInAnotherFolderIsSeenAtTheNextChoice) {
  const SteamHome steam;
  write_log(proton_logs(steam.main), "output_log_2025-03-10_21-00-00.txt", 1h);
  fs::create_directories(proton_logs(steam.second));
  LogFolderChoice choice;
  EXPECT_EQ(choice.choose(steam.candidates()), proton_logs(steam.main));
  EXPECT_EQ(choice.choose(steam.candidates()), proton_logs(steam.main));
  write_log(proton_logs(steam.second), "output_log_2026-12-15_09-00-00.txt", 0s);
  EXPECT_EQ(choice.choose(steam.candidates()), proton_logs(steam.second));
}

// Steam reaches its root by links too: one folder, whichever names reach it, is chosen under
// one name, with no log yet and once VRChat writes one, and counts as where VRChat is
// installed when any of its names does.
TEST(LogFolderChoice, OneFolderUnderSeveralNamesIsOneCandidate) {
  const fs::path home = test::make_temp_dir("home");
  const fs::path root = home / ".local/share/Steam";
  fs::create_directories(proton_logs(root));
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(root, home / ".steam/steam");
  const fs::path elsewhere = test::make_temp_dir("games") / "VRChat";
  fs::create_directories(elsewhere);
  const std::vector<VrchatLogFolderCandidate> candidates = {
      {elsewhere}, {proton_logs(home / ".steam/steam")}, {proton_logs(root), true}};
  LogFolderChoice choice;
  EXPECT_EQ(choice.choose(candidates), candidates[1].folder);
  write_log(proton_logs(root), "output_log_2026-12-15_21-00-00.txt", 0s);
  EXPECT_EQ(choice.choose(candidates), candidates[1].folder);
  EXPECT_EQ(choice.choose(candidates), candidates[1].folder);
}

// A leftover log dated ahead of the clock (written while the clock ran fast, or before it was
// set back) never holds the choice against the log VRChat writes now, at the first choice as at
// the next ones, and whichever way the leftover's name sorts.
TEST(LogFolderChoice, ALogDatedAheadNeverBeatsOneWrittenNow) {
  for (const auto ahead : {1h, 9h}) {
    SCOPED_TRACE(ahead.count());
    const SteamHome steam;
    const fs::path leftover = proton_logs(steam.main);
    const fs::path today = proton_logs(steam.second);
    write_log(leftover, "output_log_2026-12-16_19-00-00.txt", -ahead);
    write_log(today, "output_log_2026-12-16_10-00-00.txt", 60s);
    LogFolderChoice choice;
    EXPECT_EQ(choice.choose(steam.candidates()), today);
    EXPECT_EQ(choice.choose(steam.candidates()), today);
    write_log(today, "output_log_2026-12-16_10-00-00.txt", 0s);
    EXPECT_EQ(choice.choose(steam.candidates()), today);
  }
}

}  // namespace
}  // namespace velquist
