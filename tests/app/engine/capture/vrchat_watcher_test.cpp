#include "app/engine/capture/vrchat_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/fake_vrchat_log.h"
#include "tests/support/permission_bits_hold.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using Log = test::FakeVrchatLog;

const CaptureTarget kTarget{"2026-01-01", "9", SlotKind::Hourly, std::nullopt, std::nullopt};

EngineState signed_in(const std::string& server) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server;
  state.settings.token = "tok";
  state.settings.selfie = false;
  state.settings.auto_post = false;
  state.me_loaded = true;
  state.analytics_id = "a-1";
  state.consent = true;
  return state;
}

std::vector<std::string> telemetry_names(test::EngineFixture& f) {
  std::vector<std::string> names;
  for (const TelemetryEvent& e : f.copy_state().telemetry_outbox) names.push_back(e.name);
  return names;
}

class WatcherPass : public testing::Test {
 protected:
  WatcherPass() {
    server.on("PUT", "/api/me/vrc", test::Reply::json("{}"));
    server.on("GET", "/api/me",
              test::Reply::json(R"({"user":{"id":"u1","display_name":"N","is_guest":false}})"));
  }

  // Statuses the watcher itself sent: each account refresh after a synced name sends one more.
  std::size_t watcher_statuses() const {
    std::size_t refreshes = 0;
    for (const auto& r : server.requests()) refreshes += r.method == "GET" && r.path == "/api/me";
    return f.shell.statuses().size() - refreshes;
  }

  // Arms a capture whose recording fails at once, counting the shutter's presses.
  void arm_counting_captures() {
    f.engine().lock_state()->capture.value = CaptureState::Armed{kTarget};
    f.capture = [this](const fs::path&, std::string_view, std::uint16_t,
                       SelfieOption) -> Result<CaptureOutput> {
      ++captures;
      return fail("録画に失敗しました（VRChat が閉じられた可能性があります）");
    };
  }

  VrchatWatcher make_watcher() {
    return VrchatWatcher(f.shared(), [this] { return folders; }, [this] {
      ++process_checks;
      return processes;
    });
  }

  test::StandInService server;
  test::EngineFixture f{signed_in(server.url())};
  Log log{test::make_temp_dir("vrchat") / "VRChat"};
  std::vector<VrchatLogFolderCandidate> folders = {{log.folder()}};
  std::vector<std::string> processes;
  int process_checks = 0;
  int captures = 0;
};

TEST_F(WatcherPass, TheShutterRecordsBeforeTheNextLineIsApplied) {
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();  // catch-up of the empty log
  f.engine().lock_state()->capture.value = CaptureState::Armed{kTarget};
  log.screenshot();
  log.joined_world();
  int captures = 0;
  f.capture = [&](const fs::path&, std::string_view, std::uint16_t,
                  SelfieOption) -> Result<CaptureOutput> {
    ++captures;
    const EngineState now = f.copy_state();
    EXPECT_EQ(now.capture, CaptureState{CaptureState::Recording{kTarget}});
    EXPECT_FALSE(now.vrchat.world_id.has_value());
    EXPECT_EQ(telemetry_names(f), std::vector<std::string>{"shutter_detected"});
    return fail("録画に失敗しました（VRChat が閉じられた可能性があります）");
  };
  f.shell.clear();
  testing::internal::CaptureStderr();
  watcher.run_pass();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(captures, 1);
  const EngineState after = f.copy_state();
  EXPECT_EQ(after.vrchat.world_id, Log::kWorldId);
  EXPECT_EQ(after.capture, CaptureState{CaptureState::Armed{kTarget}});  // failed: armed again
  ASSERT_FALSE(after.telemetry_outbox.empty());
  EXPECT_EQ(after.telemetry_outbox[0].params["kind"], "hourly");
  // The second screenshot-less line still gets its own status.
  EXPECT_TRUE(f.shell.statuses().back().contains(std::string(Log::kWorldId)));
}

TEST_F(WatcherPass, AScreenshotWithoutAnArmedCaptureOnlySendsAStatus) {
  const CaptureState states[] = {
      CaptureState{},
      CaptureState{CaptureState::Ready{CapturedClip{kTarget, "/c/v.mp4", "/c/p.jpg"}}},
  };
  f.capture = [&](const fs::path&, std::string_view, std::uint16_t,
                  SelfieOption) -> Result<CaptureOutput> {
    ADD_FAILURE() << "nothing was armed";
    return fail("x");
  };
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();
  for (const CaptureState& state : states) {
    f.engine().lock_state()->capture = state;
    f.shell.clear();
    log.screenshot();
    watcher.run_pass();
    EXPECT_EQ(f.shell.statuses().size(), 1u);
    EXPECT_EQ(f.copy_state().capture, state);
  }
  EXPECT_TRUE(telemetry_names(f).empty());
}

TEST_F(WatcherPass, CatchUpRebuildsThePresenceSyncsOnceAndFiresNoShutter) {
  log.user_authenticated("Alice");
  log.joined_world();
  log.screenshot();
  log.noise();
  f.engine().lock_state()->capture.value = CaptureState::Armed{kTarget};
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();

  const EngineState after = f.copy_state();
  EXPECT_EQ(after.vrchat.display_name, "Alice");
  EXPECT_EQ(after.vrchat.world_id, Log::kWorldId);
  EXPECT_EQ(after.capture, CaptureState{CaptureState::Armed{kTarget}});
  EXPECT_EQ(server.request_count("/api/me/vrc", "PUT"), 1u);
  EXPECT_EQ(watcher_statuses(), 1u);
  EXPECT_TRUE(telemetry_names(f).empty());
}

// VRChat in a long session: the sign-in lies far before the last 8 MiB the catch-up reads.
class LongSession : public WatcherPass, public testing::WithParamInterface<Log::SignIn> {};

TEST_P(LongSession, TheCatchUpFindsTheSignInAtTheLogsHead) {
  const auto chatter_until = [&](std::uintmax_t bytes) {
    std::string block;
    const std::string row = "2026.01.01 09:00:00 Debug      -  [Network Processing] RPC: 42\r\n";
    while (fs::file_size(log.file()) + block.size() < bytes) block += row;
    log.raw(block);
  };
  log.user_authenticated("Alice", Log::kUserId, GetParam());  // in the first KiB
  log.screenshot();
  chatter_until(9u << 19);
  log.joined_world();  // the middle
  log.screenshot();
  chatter_until(9u << 20);
  f.engine().lock_state()->capture.value = CaptureState::Armed{kTarget};
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();

  const EngineState after = f.copy_state();
  EXPECT_EQ(after.vrchat.user_id, Log::kUserId);
  EXPECT_EQ(after.vrchat.display_name, "Alice");
  EXPECT_EQ(after.vrchat.world_id, Log::kWorldId);
  EXPECT_EQ(after.capture, CaptureState{CaptureState::Armed{kTarget}});
  ASSERT_EQ(server.request_count("/api/me/vrc", "PUT"), 1u);
  for (const auto& r : server.requests()) {
    if (r.method != "PUT") continue;
    EXPECT_EQ(r.body, R"({"vrc_user_id":")" + std::string(Log::kUserId) +
                          R"(","vrc_display_name":"Alice"})");
  }
  EXPECT_EQ(watcher_statuses(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EitherSignInForm, LongSession,
                         testing::Values(Log::SignIn::Plain, Log::SignIn::InBehaviour),
                         [](const auto& info) {
                           return info.param == Log::SignIn::Plain ? "Plain" : "InBehaviour";
                         });

TEST_F(WatcherPass, AFreshSignInIsSyncedAndEveryEventSendsAStatus) {
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();
  f.shell.clear();
  log.user_authenticated("Bob");
  log.noise();
  log.entered_room("Lobby");
  log.quit();
  watcher.run_pass();
  EXPECT_EQ(server.request_count("/api/me/vrc", "PUT"), 1u);
  EXPECT_EQ(watcher_statuses(), 3u);
  EXPECT_TRUE(f.copy_state().vrchat.quit);
}

TEST(VrchatExecutable, Names) {
  const struct {
    std::string name;
    bool vrchat;
  } cases[] = {
      {"VRChat.exe", true},   {"vrchat.exe", true},  {"VRCHAT.EXE", true},
      {"VRChat.exe2", false}, {"VRChat.ex", false},  {"VRChat", false},
      {"VRChat.exe ", false}, {"VRChat_exe", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_vrchat_executable(c.name), c.vrchat) << c.name;
}

TEST_F(WatcherPass, TheProcessIsCheckedEveryFifthPass) {
  VrchatWatcher watcher = make_watcher();
  processes = {"bash", "vrchat.exe"};
  watcher.run_pass();  // pass 0
  EXPECT_EQ(process_checks, 1);
  EXPECT_TRUE(f.copy_state().vrchat_running);
  EXPECT_EQ(telemetry_names(f), std::vector<std::string>{"vrchat_detected"});
  EXPECT_EQ(f.runtime.pending(), 1u);  // the moment refresh, not awaited
  EXPECT_EQ(f.shell.statuses().size(), 1u);

  processes = {"bash"};
  for (int pass = 1; pass <= 4; ++pass) watcher.run_pass();
  EXPECT_EQ(process_checks, 1);
  EXPECT_TRUE(f.copy_state().vrchat_running);
  watcher.run_pass();  // pass 5
  EXPECT_EQ(process_checks, 2);
  EXPECT_FALSE(f.copy_state().vrchat_running);
  EXPECT_EQ(f.shell.statuses().size(), 2u);
  EXPECT_EQ(telemetry_names(f).size(), 1u);
  EXPECT_EQ(f.runtime.pending(), 1u);

  for (int pass = 6; pass <= 10; ++pass) watcher.run_pass();
  EXPECT_EQ(process_checks, 3);
  EXPECT_EQ(f.shell.statuses().size(), 2u);  // unchanged: nothing sent
}

TEST_F(WatcherPass, AReadErrorIsReportedAndTheProcessCheckStillRuns) {
  fs::create_directories(log.folder() / "output_log_9999.txt");  // newest, and unreadable
  VrchatWatcher watcher = make_watcher();
  testing::internal::CaptureStderr();
  watcher.run_pass();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("ログを読めませんでした: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_EQ(process_checks, 1);

  // The failed first read ended the catch-up: once readable, the log's lines are fresh.
  fs::remove(log.folder() / "output_log_9999.txt");
  log.user_authenticated("Carol");
  watcher.run_pass();
  EXPECT_EQ(watcher_statuses(), 1u);
  EXPECT_EQ(f.copy_state().vrchat.display_name, "Carol");
}

// A first read that fails, on the log or on its folder, leaves the log VRChat wrote before the
// tool started as old: once it can be read, its old screenshots press no shutter, and the next
// one does.
struct FirstReadFailure {
  const char* name;
  bool folder;  // the folder cannot be listed, else the log cannot be opened
};

class FailedFirstRead : public WatcherPass, public testing::WithParamInterface<FirstReadFailure> {};

TEST_P(FailedFirstRead, LeavesOldScreenshotsUnpressed) {
  log.user_authenticated("Alice");
  log.screenshot();
  log.noise();
  log.screenshot();
  arm_counting_captures();
  VrchatWatcher watcher = make_watcher();
  const fs::path unreadable = GetParam().folder ? log.folder() : log.file();
  // File times have a coarse tick: the log is stamped well before the first read.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fs::permissions(unreadable, fs::perms::none, fs::perm_options::replace);
  {
    // As root, the missing read right counts only without the override.
    const test::PermissionBitsHold permission_bits;
    ASSERT_TRUE(permission_bits.holding());
    testing::internal::CaptureStderr();
    watcher.run_pass();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ログを読めませんでした: " + unreadable.string() +
                  (GetParam().folder ? " を一覧できません" : " を開けません") +
                  ": Permission denied\n");
  }
  fs::permissions(unreadable, fs::perms::owner_all, fs::perm_options::replace);
  watcher.run_pass();
  log.entered_room("Lobby");
  watcher.run_pass();
  EXPECT_EQ(captures, 0);
  EXPECT_EQ(f.copy_state().capture, CaptureState{CaptureState::Armed{kTarget}});
  EXPECT_EQ(f.copy_state().vrchat.world_name, "Lobby");
  // A log that could not be opened is left unread; one first listed later is caught up.
  EXPECT_EQ(f.copy_state().vrchat.display_name,
            GetParam().folder ? std::optional<std::string>("Alice") : std::nullopt);

  log.screenshot();
  testing::internal::CaptureStderr();
  watcher.run_pass();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(captures, 1);
}

INSTANTIATE_TEST_SUITE_P(EitherWay, FailedFirstRead,
                         testing::Values(FirstReadFailure{"LogNotOpened", false},
                                         FirstReadFailure{"FolderNotListed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An old Proton prefix left in Steam's main library keeps a log from long ago; VRChat runs
// from another library. The tool follows today's log, and follows VRChat again when it starts
// from yet another install while the tool runs.
TEST_F(WatcherPass, TheLogOfTheInstallInUseIsFollowed) {
  Log leftover(test::make_temp_dir("main") / "VRChat", "2025-03-10_21-00-00");
  leftover.user_authenticated("OldMe", "usr_00000000-0000-0000-0000-000000000000");
  leftover.quit();
  fs::last_write_time(leftover.file(), fs::file_time_type::clock::now() - std::chrono::days(280));
  log.user_authenticated("Name", "usr_00000000-0000-0000-0000-000000000001", Log::SignIn::InBehaviour);
  folders = {{leftover.folder()}, {log.folder(), true}};
  arm_counting_captures();
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();
  EXPECT_EQ(f.copy_state().vrchat.display_name, "Name");
  EXPECT_FALSE(f.copy_state().vrchat.quit);
  log.screenshot();
  testing::internal::CaptureStderr();
  watcher.run_pass();
  EXPECT_EQ(captures, 1);

  // Moved: the old log was last written a minute ago, the new one is begun now.
  fs::last_write_time(log.file(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
  const fs::path moved = test::make_temp_dir("moved") / "VRChat";
  folders.push_back({moved});
  for (int pass = 2; pass < 5; ++pass) watcher.run_pass();
  Log started_there(moved, "2026-12-15_09-00-00");
  started_there.user_authenticated("Name", "usr_00000000-0000-0000-0000-000000000001");
  started_there.screenshot();
  watcher.run_pass();  // pass 5 chooses again
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(captures, 2);
}

fs::path proton_logs(const fs::path& library) {
  return library / "steamapps/compatdata/438100/pfx/drive_c/users/steamuser/AppData/LocalLow/VRChat/VRChat";
}

// Steam reaches one folder by several names: its own links to the root, and a library whose
// compatdata is linked to the root library's (Steam's layout for a library on NTFS). VRChat
// runs for the first time after the tool (or after its logs were deleted): one photo is one
// press of the shutter, whichever name the choice takes and whatever the folder sees later.
TEST_F(WatcherPass, OneFolderUnderSeveralNamesIsFollowedOnce) {
  enum class Layout { SteamLinks, NtfsCompatdataLink };
  const struct {
    const char* name;
    Layout layout;
    bool folder_at_start;  // VRChat ran before and its logs were deleted
  } cases[] = {
      {"Steam's links, first run", Layout::SteamLinks, false},
      {"Steam's links, logs deleted", Layout::SteamLinks, true},
      {"NTFS compatdata link, first run", Layout::NtfsCompatdataLink, false},
      {"NTFS compatdata link, logs deleted", Layout::NtfsCompatdataLink, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = test::make_temp_dir("home");
    const fs::path root = home / ".local/share/Steam";
    const fs::path ntfs = test::make_temp_dir("ntfs") / "SteamLibrary";
    fs::create_directories(root / "steamapps/compatdata");
    std::ofstream vdf(root / "steamapps/libraryfolders.vdf");
    if (c.layout == Layout::SteamLinks) {
      fs::create_directories(home / ".steam");
      fs::create_directory_symlink(root, home / ".steam/steam");
      fs::create_directory_symlink(root, home / ".steam/root");
      vdf << "\"libraryfolders\" { \"0\" { \"path\" \"" << root.string()
          << "\" \"apps\" { \"438100\" \"1\" } } }";
    } else {
      fs::create_directories(ntfs / "steamapps");
      fs::create_directory_symlink(root / "steamapps/compatdata", ntfs / "steamapps/compatdata");
      vdf << "\"libraryfolders\" { \"0\" { \"path\" \"" << root.string()
          << "\" \"apps\" { \"228980\" \"1\" } } \"1\" { \"path\" \"" << ntfs.string()
          << "\" \"apps\" { \"438100\" \"1\" } } }";
    }
    vdf.close();
    const fs::path installed = proton_logs(c.layout == Layout::SteamLinks ? root : ntfs);
    if (c.folder_at_start) fs::create_directories(installed);
    auto candidates = log_folder_candidates(f.engine(), [&](const std::string& name) {
      return name == "HOME" ? std::optional<std::string>(home.string()) : std::nullopt;
    });
    ASSERT_TRUE(candidates);
    captures = 0;
    arm_counting_captures();
    VrchatWatcher watcher(f.shared(), *candidates, [] { return std::vector<std::string>{}; });
    testing::internal::CaptureStderr();
    watcher.run_pass();
    Log vrchat(installed, "2026-12-15_21-00-00");
    vrchat.user_authenticated("Name");
    watcher.run_pass();
    vrchat.screenshot();
    for (int pass = 2; pass < 10; ++pass) watcher.run_pass();
    fs::create_directory(installed / "Cookies");
    for (int pass = 10; pass < 16; ++pass) watcher.run_pass();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ログを読めませんでした"), std::string::npos) << err;
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(f.copy_state().vrchat.display_name, "Name");
  }
}

// A leftover log whose time lies ahead of the clock (written while the clock ran 8 hours
// fast) does not hold the choice against the log VRChat writes today; neither log's old
// screenshots press the shutter.
TEST_F(WatcherPass, ALeftoverDatedAheadDoesNotHoldTheChoice) {
  Log leftover(test::make_temp_dir("main") / "VRChat", "2026-12-15_05-00-00");
  leftover.user_authenticated("OldMe", "usr_00000000-0000-0000-0000-000000000000");
  leftover.screenshot();
  fs::last_write_time(leftover.file(), fs::file_time_type::clock::now() + std::chrono::hours(8));
  log.user_authenticated("Name", "usr_00000000-0000-0000-0000-000000000001");
  log.screenshot();
  folders = {{leftover.folder()}, {log.folder(), true}};
  arm_counting_captures();
  // File times have a coarse tick: the logs are stamped well before the first read.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();
  EXPECT_EQ(f.copy_state().vrchat.display_name, "OldMe");
  for (int pass = 1; pass < 5; ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the file clock's tick
    log.noise();  // VRChat writes all the time
    watcher.run_pass();
  }
  watcher.run_pass();  // pass 5 chooses again
  EXPECT_EQ(f.copy_state().vrchat.display_name, "Name");
  log.screenshot();
  watcher.run_pass();
  EXPECT_EQ(captures, 1);
}

// A log the tool could have seen at an earlier choice of the folder is caught up when it is
// first read, though VRChat began it after the tool started: here its folder could not be
// listed for a while.
TEST_F(WatcherPass, ALogFirstSeenAChoiceLaterIsCaughtUp) {
  Log leftover(test::make_temp_dir("main") / "VRChat", "2025-03-10_21-00-00");
  leftover.user_authenticated("OldMe", "usr_00000000-0000-0000-0000-000000000000");
  fs::last_write_time(leftover.file(), fs::file_time_type::clock::now() - std::chrono::days(280));
  const fs::path today = test::make_temp_dir("games") / "VRChat";
  fs::create_directories(today);
  folders = {{leftover.folder()}, {today, true}};
  arm_counting_captures();
  VrchatWatcher watcher = make_watcher();
  fs::permissions(today, fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::replace);
  std::optional<Log> vrchat;
  {
    // As root, the missing read right counts only without the override.
    const test::PermissionBitsHold permission_bits;
    ASSERT_TRUE(permission_bits.holding());
    watcher.run_pass();
    // File times have a coarse tick: VRChat begins its log well after the first read, and
    // well before the next choice.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    vrchat.emplace(today, "2026-12-15_21-00-00");
    vrchat->user_authenticated("Name", "usr_00000000-0000-0000-0000-000000000001");
    vrchat->screenshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int pass = 1; pass < 10; ++pass) watcher.run_pass();
  }
  fs::permissions(today, fs::perms::owner_all, fs::perm_options::replace);
  watcher.run_pass();  // pass 10 chooses again
  EXPECT_EQ(f.copy_state().vrchat.display_name, "Name");
  EXPECT_EQ(captures, 0);
  vrchat->screenshot();
  watcher.run_pass();
  EXPECT_EQ(captures, 1);
}

// What another program or a careless hand can leave where the watcher reads. Each is reported
// once while it lasts (said again when it comes back after a good read), never waited on; once
// it is gone the watcher goes on from where it stood, so the line VRChat wrote before is read
// exactly once.
TEST_F(WatcherPass, AnUnreadableFolderOrAPlantedLogIsReportedAndOutlived) {
  const fs::path aside = log.folder().parent_path() / "aside.txt";
  const auto replace_log = [&](const std::function<void(const fs::path&)>& plant) {
    fs::rename(log.file(), aside);
    plant(log.file());
  };
  const auto restore_log = [&] {
    fs::remove(log.file());
    fs::rename(aside, log.file());
  };
  const struct {
    std::string name;
    std::function<void()> plant;
    std::function<void()> undo;
    fs::path named;  // what the report names
    std::string reason;
  } cases[] = {
      {"folder without read rights",
       [&] {
         fs::permissions(log.folder(), fs::perms::owner_write | fs::perms::owner_exec,
                         fs::perm_options::replace);
       },
       [&] { fs::permissions(log.folder(), fs::perms::owner_all, fs::perm_options::replace); },
       log.folder(), "を一覧できません: Permission denied"},
      // Opening a FIFO for reading would wait for a writer that never comes.
      {"log replaced by a FIFO",
       [&] { replace_log([](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }); },
       restore_log, log.file(), "を開けません: not a regular file"},
      // Endless zeros would hold the pass and grow the carry.
      {"log replaced by a link to /dev/zero",
       [&] { replace_log([](const fs::path& p) { fs::create_symlink("/dev/zero", p); }); },
       restore_log, log.file(), "を開けません: not a regular file"},
  };
  // As root, the folder's missing read right counts only without the override.
  const test::PermissionBitsHold permission_bits;
  ASSERT_TRUE(permission_bits.holding());
  VrchatWatcher watcher = make_watcher();
  log.user_authenticated("Erin");
  watcher.run_pass();
  int written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The passes of a real watcher are a second apart: the same text said again after a good
    // read is not one the journal's bound holds back as a repeat.
    f.clock.advance(kLineRepeatInterval);
    const std::string room = "Room " + std::to_string(++written);
    log.entered_room(room);
    c.plant();
    const std::size_t before = watcher_statuses();
    testing::internal::CaptureStderr();
    watcher.run_pass();
    watcher.run_pass();
    const std::string err = testing::internal::GetCapturedStderr();
    c.undo();
    const std::string line = "ログを読めませんでした: " + c.named.string() + " " + c.reason + "\n";
    EXPECT_EQ(err, line);
    EXPECT_EQ(watcher_statuses(), before);

    watcher.run_pass();
    watcher.run_pass();
    EXPECT_EQ(watcher_statuses(), before + 1);
    EXPECT_EQ(f.copy_state().vrchat.world_name, room);
  }
}

TEST(VrchatWatcherTask, RunsAPassEverySecondFromTheConfiguredFolder) {
  test::EngineFixture f;
  Log log(test::make_temp_dir("vrchat") / "logs");
  log.user_authenticated("Dana");
  f.engine().lock_state()->settings.log_dir = log.folder();
  f.clock.stop_after(3);
  EXPECT_THROW(vrchat_watcher(f.shared()), test::StopLoop);
  EXPECT_EQ(f.clock.sleeps(), std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1)));
  EXPECT_EQ(f.copy_state().vrchat.display_name, "Dana");
}

TEST(VrchatWatcherTask, EndsAtOnceWithoutAFolder) {
  test::EngineFixture f;
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  f.clock.stop_after(0);
  EXPECT_NO_THROW(vrchat_watcher(f.shared()));
  EXPECT_TRUE(f.clock.sleeps().empty());
}

}  // namespace
}  // namespace velquist
