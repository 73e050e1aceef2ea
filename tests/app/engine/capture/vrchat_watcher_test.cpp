#include "app/engine/capture/vrchat_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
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
#include "tests/support/time_zone_hold.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using Log = test::FakeVrchatLog;

// What the engine's clock reads, as a file time.
fs::file_time_type clock_time(Clock& clock) {
  return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
      std::chrono::milliseconds(clock.now_unix_ms())));
}

const CaptureTarget kTarget{"2026-01-01", "9", SlotKind::Hourly, std::nullopt, std::nullopt};

EngineState signed_in(const std::string& server) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server;
  state.settings.token = "tok";
  state.settings.selfie = false;
  state.settings.auto_post = false;
  state.of_account.me_loaded = true;
  state.of_account.analytics_id = "a-1";
  state.of_account.consent = true;
  return state;
}

std::vector<std::string> telemetry_names(test::EngineFixture& f) {
  std::vector<std::string> names;
  for (const TelemetryEvent& e : f.copy_state().of_account.telemetry_outbox)
    names.push_back(e.name);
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
  Log log{test::make_temp_dir("vrchat") / "VRChat", "2026-01-01_09-00-00", f.clock};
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
  ASSERT_FALSE(after.of_account.telemetry_outbox.empty());
  EXPECT_EQ(after.of_account.telemetry_outbox[0].params["kind"], "hourly");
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
  fs::last_write_time(log.folder() / "output_log_9999.txt", clock_time(f.clock));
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
  Log leftover(test::make_temp_dir("main") / "VRChat", "2025-03-10_21-00-00", f.clock);
  leftover.user_authenticated("OldMe", "usr_00000000-0000-0000-0000-000000000000");
  leftover.quit();
  fs::last_write_time(leftover.file(), clock_time(f.clock) - std::chrono::days(280));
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
  fs::last_write_time(log.file(), clock_time(f.clock) - std::chrono::minutes(1));
  const fs::path moved = test::make_temp_dir("moved") / "VRChat";
  folders.push_back({moved});
  for (int pass = 2; pass < 5; ++pass) watcher.run_pass();
  Log started_there(moved, "2026-12-15_09-00-00", f.clock);
  started_there.user_authenticated("Name", "usr_00000000-0000-0000-0000-000000000001");
  watcher.run_pass();  // pass 5 chooses again
  started_there.screenshot();
  watcher.run_pass();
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
    Log vrchat(installed, "2026-12-15_21-00-00", f.clock);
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
// fast) never holds the choice against the log VRChat writes today, from the first choice on;
// neither log's old screenshots press the shutter.
TEST_F(WatcherPass, ALeftoverDatedAheadDoesNotHoldTheChoice) {
  Log leftover(test::make_temp_dir("main") / "VRChat", "2026-12-15_05-00-00", f.clock);
  leftover.user_authenticated("OldMe", "usr_00000000-0000-0000-0000-000000000000");
  leftover.screenshot();
  fs::last_write_time(leftover.file(), clock_time(f.clock) + std::chrono::hours(8));
  log.user_authenticated("Name", "usr_00000000-0000-0000-0000-000000000001");
  log.screenshot();
  folders = {{leftover.folder()}, {log.folder(), true}};
  arm_counting_captures();
  VrchatWatcher watcher = make_watcher();
  watcher.run_pass();
  EXPECT_EQ(f.copy_state().vrchat.display_name, "Name");
  for (int pass = 1; pass < 6; ++pass) watcher.run_pass();  // pass 5 chooses again
  EXPECT_EQ(f.copy_state().vrchat.display_name, "Name");
  EXPECT_EQ(captures, 0);
  log.screenshot();
  watcher.run_pass();
  EXPECT_EQ(captures, 1);
}

// A log the tool could have seen at an earlier choice of the folder is caught up when it is
// first read, though VRChat began it after the tool started: here its folder could not be
// listed for a while.
TEST_F(WatcherPass, ALogFirstSeenAChoiceLaterIsCaughtUp) {
  Log leftover(test::make_temp_dir("main") / "VRChat", "2025-03-10_21-00-00", f.clock);
  leftover.user_authenticated("OldMe", "usr_00000000-0000-0000-0000-000000000000");
  fs::last_write_time(leftover.file(), clock_time(f.clock) - std::chrono::days(280));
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
    vrchat.emplace(today, "2026-12-15_21-00-00", f.clock);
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

// A person playing while the tool runs, on the engine's clock: VRChat writes its logs in the
// folder of the install in use; old logs turn up by copies, moves and restores, leftovers and
// clock changes. Each screenshot VRChat writes while the tool runs is one press of the shutter,
// in the world VRChat is in then; no older line presses it.
class PlaySession;
struct PlayCase {
  const char* name;
  const char* time_zone;  // the zone the clock's local time is in; none: the process's own
  const char* start_utc;  // when the tool starts
  std::function<void(PlaySession&)> play;
  std::vector<std::string> shutter_worlds;
};

class PlaySession : public WatcherPass, public testing::WithParamInterface<PlayCase> {
 public:
  PlaySession() {
    folders = {{other_library}, {vrchat_folder, true}};
    f.capture = [this](const fs::path&, std::string_view, std::uint16_t,
                       SelfieOption) -> Result<CaptureOutput> {
      shutter_worlds.push_back(f.copy_state().vrchat.world_name.value_or("none"));
      return fail("録画に失敗しました（VRChat が閉じられた可能性があります）");
    };
  }

  // VRChat starts now in `folder`, signs in and enters `world`.
  Log& vrchat_starts(const fs::path& folder, const std::string& world) {
    Log& log = logs.emplace_back(folder, f.clock, vrchat_zone);
    log.user_authenticated("Name");
    enters(log, world);
    return log;
  }
  static void enters(Log& log, const std::string& world) {
    log.joined_world();
    log.entered_room(world);
  }
  // VRChat played a day ago in "World C", taking two pictures; its log lies in `folder`.
  fs::path old_log_in(const fs::path& folder) {
    test::FakeClock yesterday(f.clock.now_unix_ms() - 24 * 3600 * 1000);
    Log old(folder, yesterday, vrchat_zone);
    old.user_authenticated("Name");
    enters(old, "World C");
    old.screenshot();
    old.screenshot();
    return old.file();
  }
  // The tool starts: its first pass, armed for the shutter.
  void tool_starts() {
    arm();
    watcher.emplace(make_watcher());
    run(1);
  }
  void arm() { f.engine().lock_state()->capture.value = CaptureState::Armed{kTarget}; }
  void disarm() { f.engine().lock_state()->capture.value = CaptureState::Idle{}; }
  // The tool runs a pass a second for `seconds`.
  void run(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      if (watcher) watcher->run_pass();
      f.clock.advance(std::chrono::seconds(1));
    }
  }
  // The clock is set back by `by` (a time-zone change, a clock that ran ahead corrected).
  void clock_set_back(std::chrono::milliseconds by) { wall_moves(-by); }
  // The wall clock alone moves by `by`.
  void wall_moves(std::chrono::milliseconds by) {
    f.clock.set_wall_ms(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(f.clock.now_unix_ms()) + by.count()));
  }
  test::FakeClock& clock() { return f.clock; }
  // `file` copied into `folder`: last written now (cp), or when the original was (cp -p).
  void copy_into(const fs::path& file, const fs::path& folder, bool keep_time) {
    fs::create_directories(folder);
    fs::copy_file(file, folder / file.filename());
    fs::last_write_time(folder / file.filename(),
                        keep_time ? fs::last_write_time(file) : clock_time(f.clock));
  }

  // VRChat runs from the second library; the main one holds a prefix of its own.
  fs::path home = test::make_temp_dir("steam");
  fs::path vrchat_folder = home / "second/steamapps/compatdata/438100/pfx/VRChat";
  fs::path other_library = home / "main/steamapps/compatdata/438100/pfx/VRChat";
  fs::path elsewhere = test::make_temp_dir("elsewhere");
  // VRChat's zone as its offset from UTC, when it is not the tool's.
  std::optional<std::chrono::minutes> vrchat_zone;
  std::deque<Log> logs;
  std::optional<VrchatWatcher> watcher;
  std::vector<std::string> shutter_worlds;
};

void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.name; }

std::uint64_t utc_ms(const char* text) {
  std::tm tm{};
  ::strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
  return static_cast<std::uint64_t>(::timegm(&tm)) * 1000;
}

TEST_P(PlaySession, EachScreenshotWrittenWhileTheToolRunsIsOneShutterInItsWorld) {
  std::optional<test::TimeZoneHold> zone;
  if (GetParam().time_zone) zone.emplace(GetParam().time_zone);
  f.clock.set_wall_ms(utc_ms(GetParam().start_utc));
  testing::internal::CaptureStderr();
  GetParam().play(*this);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shutter_worlds, GetParam().shutter_worlds);
  EXPECT_EQ(err.find("ログを読めませんでした"), std::string::npos) << err;
}

using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

// VRChat has played in "World A" for ten minutes when the tool starts.
Log& playing_since_before(PlaySession& s) {
  s.wall_moves(-minutes(10));
  Log& log = s.vrchat_starts(s.vrchat_folder, "World A");
  log.screenshot();
  s.wall_moves(minutes(10));
  return log;
}

// A day-old log is copied (new times) into `folder` between two screenshots of the log VRChat
// writes.
std::function<void(PlaySession&)> old_log_copied_while_playing(fs::path PlaySession::*folder) {
  return [folder](PlaySession& s) {
    Log& log = playing_since_before(s);
    s.tool_starts();
    s.run(5);
    log.screenshot();
    s.run(5);
    s.copy_into(s.old_log_in(s.elsewhere), s.*folder, false);
    s.run(7);
    log.screenshot();
    s.run(7);
  };
}

// A leftover prefix in the main library, written while the clock ran `ahead` fast; VRChat
// runs in the second library, its log last written a minute before the tool starts.
std::function<void(PlaySession&)> leftover_dated_ahead(hours ahead) {
  return [ahead](PlaySession& s) {
    Log& log = playing_since_before(s);
    fs::last_write_time(log.file(), clock_time(s.clock()) - minutes(1));
    test::FakeClock fast(s.clock().now_unix_ms() + duration_cast<milliseconds>(ahead).count());
    Log leftover(s.other_library, fast);
    leftover.user_authenticated("Name");
    PlaySession::enters(leftover, "World C");
    leftover.screenshot();
    s.tool_starts();
    s.run(11);
    log.screenshot();
    s.run(10);
  };
}

// VRChat quits, `change` happens, and VRChat starts again in "World B".
std::function<void(PlaySession&)> restarted_after(std::function<void(PlaySession&)> change) {
  return [change](PlaySession& s) {
    Log& log = playing_since_before(s);
    s.tool_starts();
    s.run(5);
    log.screenshot();
    s.run(3);
    log.quit();
    s.run(2);
    change(s);
    Log& again = s.vrchat_starts(s.vrchat_folder, "World B");
    s.run(3);
    again.screenshot();
    s.run(2);
    again.screenshot();
    s.run(6);
  };
}

// The clock is set back by `by` while VRChat is closed: its new log is named earlier than the
// one followed until then.
std::function<void(PlaySession&)> restarted_after_the_clock_went_back(milliseconds by) {
  return restarted_after([by](PlaySession& s) { s.clock_set_back(by); });
}

void plain_session(PlaySession& s) {
  Log& log = playing_since_before(s);
  s.tool_starts();
  s.run(12);
  log.screenshot();
  s.run(3);
  PlaySession::enters(log, "World B");
  s.run(2);
  log.screenshot();
  s.run(6);
}

// `play` with VRChat in the zone `offset` from UTC, whatever the tool's.
std::function<void(PlaySession&)> vrchat_in_zone(minutes offset,
                                                 std::function<void(PlaySession&)> play) {
  return [offset, play](PlaySession& s) {
    s.vrchat_zone = offset;
    play(s);
  };
}

// The machine's zone changes to `zone` while VRChat is closed and the tool runs (the tool never
// re-reads it, as a program that does not call tzset sees a changed /etc/localtime); VRChat
// starts again and stamps in the new zone, `offset` from UTC.
std::function<void(PlaySession&)> zone_changed_while_running(const char* zone, minutes offset) {
  return restarted_after([zone, offset](PlaySession& s) {
    ::setenv("TZ", zone, 1);
    s.vrchat_zone = offset;
  });
}

const PlayCase kPlayCases[] = {
    {"PlainPlaySession", nullptr, "2026-12-16T10:45:00", plain_session, {"World A", "World B"}},
    // VRChat's zone is not the tool's: a sandbox that fell back to UTC, Proton's own choice.
    {"ToolInNewYorkVrchatInUtc", "America/New_York", "2026-12-16T10:45:00",
     vrchat_in_zone(minutes(0), plain_session), {"World A", "World B"}},
    {"ToolInNewYorkVrchatInBerlin", "America/New_York", "2026-12-16T10:45:00",
     vrchat_in_zone(hours(1), plain_session), {"World A", "World B"}},
    {"ToolInNewYorkVrchatInLosAngeles", "America/New_York", "2026-12-16T10:45:00",
     vrchat_in_zone(hours(-8), plain_session), {"World A", "World B"}},
    {"ZoneChangedWhileRunningLondonToTokyo", "Europe/London", "2026-12-16T10:45:00",
     vrchat_in_zone(minutes(0), zone_changed_while_running("Asia/Tokyo", hours(9))),
     {"World A", "World B", "World B"}},
    {"ZoneChangedWhileRunningBerlinToNewYork", "Europe/Berlin", "2026-12-16T10:45:00",
     vrchat_in_zone(hours(1), zone_changed_while_running("America/New_York", hours(-5))),
     {"World A", "World B", "World B"}},
    {"VrchatStartedAfterTheTool", nullptr, "2026-12-16T10:45:00",
     [](PlaySession& s) {
       s.tool_starts();
       s.run(20);
       Log& log = s.vrchat_starts(s.vrchat_folder, "World A");
       s.run(3);
       log.screenshot();
       s.run(6);
     },
     {"World A"}},
    // cp into VRChat's folder while VRChat runs: the copy is the log written last for a while.
    {"OldLogCopiedWithNewTime", nullptr, "2026-12-16T10:45:00",
     old_log_copied_while_playing(&PlaySession::vrchat_folder), {"World A", "World A"}},
    // cp -r of an old folder into another library: there too the copy is the last written.
    {"OldLogCopiedIntoAnotherLibrary", nullptr, "2026-12-16T10:45:00",
     old_log_copied_while_playing(&PlaySession::other_library), {"World A", "World A"}},
    // cp -p, named as if it were newer: its old time keeps it behind the log VRChat writes.
    {"OldLogCopiedWithOldTime", nullptr, "2026-12-16T10:45:00",
     [](PlaySession& s) {
       Log& log = playing_since_before(s);
       s.tool_starts();
       s.run(5);
       const fs::path old = s.old_log_in(s.elsewhere);
       const fs::path named_later = s.elsewhere / "output_log_2026-12-31_23-59-59.txt";
       fs::rename(old, named_later);
       s.copy_into(named_later, s.vrchat_folder, true);
       s.run(7);
       log.screenshot();
       s.run(7);
     },
     {"World A"}},
    // VRChat is closed; an old log moved from another file system (a new file, born now, its
    // time kept) into another library is the log written last until VRChat starts again.
    {"OldLogMovedAcrossFileSystems", nullptr, "2026-12-16T10:45:00",
     [](PlaySession& s) {
       s.wall_moves(-hours(48));
       s.vrchat_starts(s.vrchat_folder, "World A").quit();
       s.wall_moves(hours(48));
       s.tool_starts();
       s.run(5);
       const fs::path old = s.old_log_in(s.elsewhere);
       s.copy_into(old, s.other_library / "moving", true);
       fs::rename(s.other_library / "moving" / old.filename(), s.other_library / old.filename());
       fs::remove(old);
       s.run(12);
       Log& log = s.vrchat_starts(s.vrchat_folder, "World B");
       s.run(2);
       log.screenshot();
       s.run(6);
     },
     {"World B"}},
    // VRChat quits; its folder is moved away and put back from a copy (every file new, last
    // written now); VRChat starts again.
    {"FolderRestoredFromACopy", nullptr, "2026-12-16T10:45:00",
     [](PlaySession& s) {
       Log& log = playing_since_before(s);
       s.tool_starts();
       s.run(5);
       log.screenshot();
       s.run(3);
       log.quit();
       s.run(3);
       const fs::path aside = s.elsewhere / "VRChat";
       fs::rename(s.vrchat_folder, aside);
       s.copy_into(aside / log.file().filename(), s.vrchat_folder, false);
       s.run(7);
       s.clock().advance(std::chrono::seconds(60));
       Log& again = s.vrchat_starts(s.vrchat_folder, "World B");
       s.run(2);
       again.screenshot();
       s.run(6);
     },
     {"World A", "World B"}},
    {"LeftoverDatedAnHourAheadAtTheFirstChoice", nullptr, "2026-12-16T10:45:00",
     leftover_dated_ahead(hours(1)), {"World A"}},
    {"LeftoverDatedNineHoursAheadAtTheFirstChoice", nullptr, "2026-12-16T10:45:00",
     leftover_dated_ahead(hours(9)), {"World A"}},
    {"NewLogNamedEarlierAfterTheClockWentBackHalfAnHour", nullptr, "2026-12-16T09:00:00",
     restarted_after_the_clock_went_back(minutes(30)), {"World A", "World B", "World B"}},
    {"NewLogNamedEarlierAfterTheClockWentBackNineHours", nullptr, "2026-12-16T18:00:00",
     restarted_after_the_clock_went_back(hours(9)), {"World A", "World B", "World B"}},
    {"OldLogCopiedWithNewTimeToolInNewYorkVrchatInBerlin", "America/New_York",
     "2026-12-16T10:45:00",
     vrchat_in_zone(hours(1), old_log_copied_while_playing(&PlaySession::vrchat_folder)),
     {"World A", "World A"}},
    {"NewLogNamedEarlierToolInNewYorkVrchatInLosAngeles", "America/New_York",
     "2026-12-16T09:00:00",
     vrchat_in_zone(hours(-8), restarted_after_the_clock_went_back(minutes(30))),
     {"World A", "World B", "World B"}},
    // A long day of pictures while nothing was armed, then a copy of the log VRChat writes
    // (read from its start, every line dated while the tool ran): only the picture taken after
    // it is a shutter.
    {"FiveThousandPhotosThenACopyOfTheLog", nullptr, "2026-12-16T10:45:00",
     [](PlaySession& s) {
       Log& log = playing_since_before(s);
       s.tool_starts();
       s.disarm();
       for (int second = 0; second < 50; ++second) {
         for (int photo = 0; photo < 100; ++photo) log.screenshot();
         s.run(1);
       }
       s.arm();
       const fs::path copy = s.vrchat_folder / "output_log_restored.txt";
       fs::copy_file(log.file(), copy);
       fs::last_write_time(copy, clock_time(s.clock()));
       s.run(7);
       log.screenshot();
       s.run(7);
     },
     {"World A"}},
    // Lines VRChat did not write now added to the log it writes (a day-old log appended to it):
    // the log grew by them while watched, but their stamps are further from the clock than
    // any zone.
    {"OldLinesAppendedToTheLogFollowed", "America/New_York", "2026-12-16T10:45:00",
     vrchat_in_zone(hours(1),
                    [](PlaySession& s) {
                      Log& log = playing_since_before(s);
                      s.tool_starts();
                      s.run(3);
                      log.raw(test::file_contents(s.old_log_in(s.elsewhere)));
                      s.run(3);
                      PlaySession::enters(log, "World B");
                      s.run(2);
                      log.screenshot();
                      s.run(3);
                    }),
     {"World B"}},
    // What VRChat writes before the watcher first looks at its new log is a first look, old like
    // a copy's lines: a picture taken in the pass VRChat began its log is not a shutter.
    {"APhotoBeforeTheFirstLookAtVrchatsNewLog", nullptr, "2026-12-16T10:45:00",
     [](PlaySession& s) {
       s.tool_starts();
       s.run(3);
       Log& log = s.vrchat_starts(s.vrchat_folder, "World A");
       log.screenshot();
       s.run(3);
       log.screenshot();
       s.run(3);
     },
     {"World A"}},
    // The tool starts at 02:50 summer time; the clocks go back at 03:00 to 02:00, and VRChat
    // starts again at 02:05 the second time round: its log is named earlier, and its lines
    // are stamped before the start's local time, yet written after it.
    {"TheRepeatedHourOfTheAutumnChange", "Europe/Berlin", "2026-10-25T00:50:00",
     [](PlaySession& s) {
       Log& log = playing_since_before(s);
       s.tool_starts();
       s.run(5);
       log.screenshot();
       s.run(3);
       log.quit();
       s.run(2);
       s.clock().advance(minutes(15) - std::chrono::seconds(11));
       Log& again = s.vrchat_starts(s.vrchat_folder, "World B");
       EXPECT_EQ(again.file().filename(), "output_log_2026-10-25_02-05-00.txt");
       s.run(3);
       again.screenshot();
       s.run(6);
     },
     {"World A", "World B"}},
};

INSTANTIATE_TEST_SUITE_P(Table, PlaySession, testing::ValuesIn(kPlayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VrchatWatcherTask, RunsAPassEverySecondFromTheConfiguredFolder) {
  test::EngineFixture f;
  Log log(test::make_temp_dir("vrchat") / "logs", "2026-01-01_09-00-00", f.clock);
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
