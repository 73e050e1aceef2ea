/*
 * Unit tests for the engine's state operations. set_error wraps and localizes error texts, and on
 * an unauthorized error it signs the PC out before its single status. Notices and warnings replace
 * the message, clip-file deletion stays inside the clips folder, and the engine lock aborts on
 * reentry and stays usable after a throwing holder. Concurrent emits are serialized, and the API
 * client follows the configured server. Each test builds its own EngineFixture, acts through free
 * functions on f.engine(), then checks f.copy_state(), files on disk, the fixture's secret store
 * and the statuses the fake shell recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_ops.h"
#include "base/messages.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// Gives the shown text for a raw message number in the given language, so expectations follow the
// message table instead of copying its wording; the id is cast to eight bits.
std::string msg(UiLanguage language, int id) {
  return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
}

// Every account field is set, so the sign-out test can check that each one goes back to empty; the
// telemetry entry carries the server URL as its third field.
EngineState signed_in_state() {
  EngineState state;
  state.settings = default_settings();
  state.settings.token = "tok-123";
  state.of_account.account = MeUser{"u1", "Name", std::nullopt, false};
  state.of_account.analytics_id = "a-1";
  state.of_account.consent = true;
  state.of_account.me_loaded = true;
  state.of_account.trial = Trial{3, 1, 2};
  state.of_account.last_clip = LastClip{4, true, false, false};
  state.of_account.telemetry_outbox.push_back(
      {"x", nlohmann::json::object(), state.settings.server_url});
  return state;
}

// Makes the parent folders first, so nested paths such as clips/last/last.mp4 need one call; the
// file holds a single byte.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// The cases pin which texts count as already asking the user to act: "try it again later" and a
// "please" context are kept, while a bare "AGAIN" is wrapped. The check is therefore not a plain
// case-insensitive search for "again". Each set_error emits exactly one status.
TEST(SetError, WrapsUnlessTheTextAsksTheUserToAct) {
  // The server error is formatted from message 68 in English, yet the Japanese case ends with the
  // Japanese suffix after "。", so the suffix follows the language in force when set_error runs.
  const Error server = Error::message(
      format_message(UiLanguage::En, MessageId{68}, {"500 Internal Server Error", "oops"}));
  const struct {
    UiLanguage language;
    Error error;
    std::string expected;
  } cases[] = {
      {UiLanguage::En, server,
       "Server error (500 Internal Server Error): oops. Please wait a moment and try again"},
      {UiLanguage::Ja, server,
       "Server error (500 Internal Server Error): oops。少し待ってから、もう一度お試しください"},
      {UiLanguage::En, Error::message("try it again later"), "try it again later"},
      {UiLanguage::En, Error::message("x").context("please"), "please: x"},
      {UiLanguage::En, Error::message("AGAIN"), "AGAIN. Please wait a moment and try again"},
      {UiLanguage::Ja, Error::message("再度お試しください"), "再度お試しください"},
      {UiLanguage::Ko, Error::message("다시 해 주세요"), "다시 해 주세요"},
  };
  for (const auto& c : cases) {
    // The fixture is rebuilt per case, so the status count starts from zero under each language.
    ScopedUiLanguage language(c.language);
    test::EngineFixture f;
    set_error(f.engine(), c.error);
    EXPECT_EQ(f.copy_state().of_account.error, c.expected);
    EXPECT_EQ(f.shell.statuses().size(), 1u);
  }
}

TEST(SetError, UnauthorizedSignsOutFirstAndShowsMessage65) {
  for (UiLanguage language : {UiLanguage::Ja, UiLanguage::En, UiLanguage::Ko, UiLanguage::ZhHant}) {
    ScopedUiLanguage scoped(language);
    test::EngineFixture f(signed_in_state());
    // Stored under the default settings' server, so sign-out must clear this keyring entry too.
    ASSERT_TRUE(f.secrets.store("https://service-address-not-yet-known.invalid", "tok-123"));
    // Stands for the last clip's files; sign-out must remove the whole clips/last folder.
    touch(f.paths().clips_dir / "last" / "last.mp4");
    // A notice and a pairing in progress are set so the test shows sign-out drops them as well.
    f.engine().lock_state()->of_account.message = "kept";
    f.engine().lock_state()->of_account.pairing.start(PairingInfo{"ABCD", "https://x/device"});

    // Expected text is the context, ": ", then message 65 in the current language, with no retry
    // suffix appended.
    set_error(f.engine(), Error::unauthorized().context("GET /api/me"));

    const EngineState s = f.copy_state();
    EXPECT_EQ(s.of_account.error, "GET /api/me: " + msg(language, 65));
    EXPECT_FALSE(s.settings.token);
    EXPECT_FALSE(s.of_account.account);
    EXPECT_FALSE(s.of_account.analytics_id);
    EXPECT_FALSE(s.of_account.consent);
    EXPECT_FALSE(s.of_account.trial);
    EXPECT_FALSE(s.of_account.last_clip);
    EXPECT_FALSE(s.of_account.me_loaded);
    EXPECT_TRUE(s.of_account.telemetry_outbox.empty());
    // Signed out as by the person: the account's notice and its pairing go with it.
    EXPECT_FALSE(s.of_account.message);
    EXPECT_FALSE(s.of_account.pairing);
    EXPECT_FALSE(fs::exists(f.paths().clips_dir / "last"));
    // .value() unwraps the lookup's Result; the optional inside must be empty.
    EXPECT_EQ(f.secrets.lookup("https://service-address-not-yet-known.invalid").value(),
              std::nullopt);
    // The status that follows already shows the signed-out PC.
    const auto statuses = f.shell.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_NE(statuses[0].find("\"paired\":false"), std::string::npos);
  }
}

// Five calls below, five statuses: each set_* call emits once.
TEST(StatusMessages, NoticesClearTheErrorButErrorsKeepTheMessage) {
  test::EngineFixture f;
  // Every set_* call below must therefore release the state lock before it emits.
  f.shell.on_emit = [&] { (void)f.engine().lock_state(); };  // aborts if the lock were held

  set_error(f.engine(), Error::message("bad, try again"));
  // A notice clears the standing error and the warn flag.
  set_notice(f.engine(), "hello");
  EngineState s = f.copy_state();
  EXPECT_EQ(s.of_account.message, "hello");
  EXPECT_FALSE(s.of_account.message_warn);
  EXPECT_FALSE(s.of_account.error);

  set_warning(f.engine(), "careful");
  // An error after a warning leaves the warning and its flag in place; the text already asks to
  // retry, so it is stored unwrapped.
  set_error(f.engine(), Error::message("bad, try again"));
  s = f.copy_state();
  EXPECT_EQ(s.of_account.message, "careful");
  EXPECT_TRUE(s.of_account.message_warn);
  EXPECT_EQ(s.of_account.error, "bad, try again");

  set_warning_owned(f.engine(), std::string("owned"));
  EXPECT_EQ(f.copy_state().of_account.message, "owned");
  // One status each for set_error, set_notice, set_warning, set_error and set_warning_owned.
  EXPECT_EQ(f.shell.statuses().size(), 5u);
}

TEST(ClipFiles, OnlyFilesInsideTheClipsFolderAreDeleted) {
  test::EngineFixture f;
  const fs::path clips = f.paths().clips_dir;
  // Its path shares the clips folder's text as a prefix, so the containment check must compare
  // whole path components to leave it alone.
  const fs::path sibling = clips.parent_path() / "clips2" / "x.jpg";
  // Lexically under clips, but it resolves to the parent folder and must survive.
  const fs::path escaping = clips / ".." / "escape.jpg";
  for (const fs::path& p :
       {clips / "a.mp4", clips / "a-selfie.mp4", sibling, clips.parent_path() / "escape.jpg"}) {
    touch(p);
  }
  const CapturedClip clip{{}, clips / "a.mp4", sibling, clips / "a-selfie.mp4", escaping};
  delete_clip_files(f.engine(), clip);
  EXPECT_FALSE(fs::exists(clips / "a.mp4"));
  EXPECT_FALSE(fs::exists(clips / "a-selfie.mp4"));
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_TRUE(fs::exists(clips.parent_path() / "escape.jpg"));

  // The folder given with a trailing "/" still matches.
  touch(clips / "b.mp4");
  EnginePaths paths = f.paths();
  paths.clips_dir = clips.string() + "/";
  test::FakeShell shell;
  // A second engine over the fixture's parts, with the clips folder spelled with a trailing slash.
  Engine slashed({shell, f.clock, f.runtime, f.tokens}, paths, {});
  // missing.jpg does not exist; the existing video is still deleted.
  delete_clip_files(slashed, {{}, clips / "b.mp4", clips / "missing.jpg"});
  EXPECT_FALSE(fs::exists(clips / "b.mp4"));

  // A ".." in the data folder reaches the same clips: the engine's own clips still go, one
  // leading out of the folder still stays.
  touch(clips / "c.mp4");
  // The same clips folder spelled as parent/../<name>/clips, so both sides must be normalized
  // before comparing.
  paths.clips_dir = clips.parent_path() / ".." / clips.parent_path().filename() / "clips";
  Engine dotted({shell, f.clock, f.runtime, f.tokens}, paths, {});
  // clips_dir/../escape.jpg resolves into the parent folder and is kept, while c.mp4 goes.
  delete_clip_files(dotted, {{}, paths.clips_dir / "c.mp4", paths.clips_dir / ".." / "escape.jpg"});
  EXPECT_FALSE(fs::exists(clips / "c.mp4"));
  EXPECT_TRUE(fs::exists(clips.parent_path() / "escape.jpg"));
}

TEST(ClipFiles, DiscardSetsIdleWhateverTheStateAndDeletesTheGivenClip) {
  test::EngineFixture f;
  const fs::path clips = f.paths().clips_dir;
  touch(clips / "old.mp4");
  touch(clips / "old.jpg");
  {
    EngineLock s = f.engine().lock_state();
    s->capture.value = CaptureState::Armed{{"2026-01-01", "12", SlotKind::Hourly}};
    s->preview = ClipPreview{"data:image/jpeg;base64,AA"};
  }
  // Discard works from any capture state, Armed here, clears the preview, deletes both files and
  // emits one status.
  discard_ready_clip(f.engine(), {{}, clips / "old.mp4", clips / "old.jpg"});
  const EngineState s = f.copy_state();
  EXPECT_TRUE(std::holds_alternative<CaptureState::Idle>(s.capture.value));
  EXPECT_FALSE(s.preview);
  EXPECT_FALSE(fs::exists(clips / "old.mp4"));
  EXPECT_FALSE(fs::exists(clips / "old.jpg"));
  EXPECT_EQ(f.shell.statuses().size(), 1u);
}

TEST(ClipFiles, ClearLastClipEmitsNothingAndQueuedFilesGoWhereverTheyLie) {
  test::EngineFixture f;
  f.engine().lock_state()->of_account.last_clip = LastClip{1, false, false, false};
  touch(f.paths().clips_dir / "last" / "last-selfie.mp4");
  // Drops the state's last clip and its folder without any shell event.
  clear_last_clip(f.engine());
  EXPECT_FALSE(f.copy_state().of_account.last_clip);
  EXPECT_FALSE(fs::exists(f.paths().clips_dir / "last"));
  EXPECT_TRUE(f.shell.events().empty());

  const fs::path elsewhere = test::make_temp_dir("queued");
  touch(elsewhere / "v.mp4");
  touch(elsewhere / "p.jpg");
  touch(elsewhere / "s.mp4");
  QueuedClip queued{};
  queued.video = elsewhere / "v.mp4";
  queued.poster = elsewhere / "p.jpg";
  queued.selfie_video = elsewhere / "s.mp4";
  queued.selfie_poster = elsewhere / "missing.jpg";
  // Queued files are deleted wherever they lie, with no clips-folder check; the missing selfie
  // poster does not stop the other three.
  delete_queued_clip_files({queued});
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(EngineLock, ReentrantLockingAbortsInsteadOfHanging) {
  // The threadsafe style runs the death statement in a fresh run of the test binary, which suits a
  // process with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::EngineFixture f;
  // set_notice relocks on the same thread while held; the lock detects this and aborts with the
  // message searched for below instead of deadlocking.
  EXPECT_DEATH(
      {
        EngineLock held = f.engine().lock_state();
        set_notice(f.engine(), "relock");
      },
      "ロックを保持したまま");
}

TEST(EngineLock, UnlockingASecondEngineKeepsTheFirstOnesGuard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::EngineFixture first;
  test::EngineFixture second;
  // Each engine keeps its own record of being held: unlocking the second engine's guard must not
  // clear the first's, so the relock still aborts.
  EXPECT_DEATH(
      {
        EngineLock held = first.engine().lock_state();
        second.engine().lock_state().unlock();
        set_notice(first.engine(), "relock");
      },
      "ロックを保持したまま");
}

TEST(EngineLock, ATaskThatThrowsWhileHoldingTheLockLeavesItUsable) {
  test::EngineFixture f;
  // The guard unlocks during unwinding, so the main thread can lock again, and the write made
  // before the throw stays.
  std::thread([&] {
    try {
      EngineLock held = f.engine().lock_state();
      held->busy = true;
      throw std::runtime_error("task failed");
    } catch (const std::exception&) {
    }
  }).join();
  EXPECT_TRUE(f.copy_state().busy);
}

TEST(EmitStatus, ConcurrentEmittersNeverOverlap) {
  test::EngineFixture f;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // Counts callers inside on_emit; a second caller arriving while the first sleeps marks an
  // overlap.
  f.shell.on_emit = [&] {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  // Four threads with ten notices each give 40 statuses.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) set_notice(f.engine(), std::to_string(t * 100 + i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped);
  // The last status delivered is the state as it stands now.
  const auto statuses = f.shell.statuses();
  ASSERT_EQ(statuses.size(), 40u);
  // The last delivered status carries the message now in state, so no status built from an older
  // state arrives after a newer one.
  EXPECT_NE(statuses.back().find("\"message\":\"" + *f.copy_state().of_account.message + "\""),
            std::string::npos);
}

TEST(ApiClientOfTheEngine, UsesTheConfiguredServerAndToken) {
  test::EngineFixture f(signed_in_state());
  // Set with a trailing slash.
  f.engine().lock_state()->settings.server_url = "http://127.0.0.1:9/";
  const ApiClient client = asked_client(f.engine()).client;
  // base_url drops the slash, while configured_server_url returns the setting as written.
  EXPECT_EQ(client.base_url(), "http://127.0.0.1:9");
  EXPECT_EQ(client.token(), std::optional<std::string>("tok-123"));
  EXPECT_EQ(configured_server_url(f.engine()), "http://127.0.0.1:9/");
}

}  // namespace
}  // namespace velquist
