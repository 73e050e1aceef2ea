/*
 * Tests how settings reach and leave disk. read_settings takes a JSON object or a positional
 * array, all or nothing, and write_settings writes a fixed key order, leaves the token out of the
 * file and hands it to the TokenVault. load_settings combines the file, the keyring and the
 * built-in server: it moves old file tokens into the keyring, replaces placeholder servers and
 * keeps a rejected file as settings.json.bad. Later tests drive TokenVault with keyrings that fail
 * on cue to pin when it reads, writes and clears entries. Others cover the engine helpers that
 * persist settings and the trial queue and report failures as one journal line.
 */
#include "app/engine/state/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/engine/state/engine_files.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_home.h"
#include "base/file_text.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// The built-in server: load_settings uses it when the file names none, and the default settings
// store their token under it.
constexpr const char* kOrigin = "https://service-address-not-yet-known.invalid";

// Binary mode writes the bytes exactly, so BOMs and invalid UTF-8 reach the file unchanged.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Defaults with one change applied, so each case lists only what differs.
Settings defaults_with(void (*change)(Settings&)) {
  Settings s = default_settings();
  change(s);
  return s;
}

// Accepted inputs include one or two leading BOMs and unknown keys at any depth, even repeated
// ones; null on an optional field means the default. In the array form, positions map to fields in
// order.
TEST(ReadSettings, AllOrNothingInBothForms) {
  const Settings defaults = default_settings();
  const struct {
    std::string text;
    Settings expected;
  } cases[] = {
      {R"({"hourly":false})", defaults_with([](Settings& s) { s.hourly = false; })},
      // The selfie is off unless the file turns it on.
      {R"({"selfie":true})", defaults_with([](Settings& s) { s.selfie = true; })},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"now\":false}", defaults_with([](Settings& s) { s.now = false; })},
      {R"({"x":{"deep":[1,{"y":null}]},"now":false,"x":2})",
       defaults_with([](Settings& s) { s.now = false; })},
      {R"({"lang":null,"region_offset_min":null,"log_dir":null})", defaults},
      {R"({"lang":"ko-KR","region_offset_min":-300,"osc_port":0,"log_dir":"/logs","token":"t"})",
       defaults_with([](Settings& s) {
         // Edge values: a negative offset and port 0 are accepted as given.
         s.lang = "ko-KR";
         s.region_offset_min = -300;
         s.osc_port = 0;
         s.log_dir = "/logs";
         s.token = "t";
       })},
      {"[]", defaults},
      {R"(["http://x",null,false])", defaults_with([](Settings& s) {
         // Position 0 is server_url, 1 the token and 2 auto_post; the null at position 1 leaves
         // the token unset.
         s.server_url = "http://x";
         s.auto_post = false;
       })},
      {R"(["http://x","tok"])", defaults_with([](Settings& s) {
         s.server_url = "http://x";
         s.token = "tok";
       })},
  };
  for (const auto& c : cases) {
    auto read = read_settings(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().full_text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }

  // Rejected inputs include ports outside 0..65535 or not integral, null for a plain bool, a
  // repeated known key, trailing text, and an offset beyond a 32-bit int. Also rejected: empty or
  // blank text, a bare JSON string, a 20-element array, and invalid UTF-8 inside a string.
  const char* rejected[] = {
      R"({"osc_port":70000})",   R"({"osc_port":-1})",        R"({"osc_port":5.0})",
      R"({"auto_post":null})",   R"({"now":false,"now":false})", R"({"hourly":false} x)",
      R"({"region_offset_min":2147483648})", "", "  ", "\"text\"",
      R"(["u",null,true,true,true,true,true,false,true,true,9000,null,false,false,null,false,false,null,null,1])",
      "{\"lang\":\"\xff\"}",
  };
  // Any one of these yields an error, never partial settings.
  for (const char* text : rejected) EXPECT_FALSE(read_settings(text)) << text;
}

TEST(WriteSettings, GoldenTextWithoutTheToken) {
  const fs::path dir = test::make_temp_dir("settings");
  MemorySecretStore secrets;
  TokenVault vault(secrets);

  // Every optional field is filled so the golden text shows each key.
  Settings full = default_settings();
  full.server_url = "https://s.example";
  full.token = "secret-token";
  full.log_dir = "/home/u/logs";
  full.osc_hint_day = "20455";
  full.lang = "ja";
  full.region_offset_min = -300;
  full.osc_port = 9001;
  // The token goes to the keyring under server_url and is omitted from the file.
  ASSERT_TRUE(write_settings(full, dir / "settings.json", vault));
  // Fixed key order, two-space indent, no trailing newline, and no token key.
  EXPECT_EQ(read_file_text(dir / "settings.json").value_or(""),
            "{\n"
            "  \"server_url\": \"https://s.example\",\n"
            "  \"auto_post\": true,\n"
            "  \"include_world\": true,\n"
            "  \"xsoverlay\": true,\n"
            "  \"hourly\": true,\n"
            "  \"now\": true,\n"
            "  \"auto_record\": false,\n"
            "  \"selfie\": false,\n"
            "  \"selfie_look_at_me\": true,\n"
            "  \"osc_port\": 9001,\n"
            "  \"log_dir\": \"/home/u/logs\",\n"
            "  \"onboarded\": false,\n"
            "  \"first_notified\": false,\n"
            "  \"osc_hint_day\": \"20455\",\n"
            "  \"osc_hint_dismissed\": false,\n"
            "  \"first_capture_offered\": false,\n"
            "  \"lang\": \"ja\",\n"
            "  \"region_offset_min\": -300\n"
            "}");
  // No settings.json.tmp is left behind after a successful write.
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
  EXPECT_EQ(secrets.lookup("https://s.example").value(), std::optional<std::string>("secret-token"));

  auto back = read_settings(read_file_text(dir / "settings.json").value_or(""));
  ASSERT_TRUE(back);
  full.token.reset();
  // Reading back gives the same settings except the token, which only the keyring holds.
  EXPECT_EQ(*back, full);

  // Defaults: absent values as null; a deleted folder is made again.
  fs::remove_all(dir);
  ASSERT_TRUE(write_settings(default_settings(), dir / "sub" / "settings.json", vault));
  const std::string text = read_file_text(dir / "sub" / "settings.json").value_or("");
  EXPECT_NE(text.find("\"log_dir\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\"region_offset_min\": null\n}"), std::string::npos);
  // The token key is absent entirely, not written as null.
  EXPECT_EQ(text.find("token"), std::string::npos);

  Settings bad = default_settings();
  // A path that is not valid UTF-8 cannot become JSON text, so the write fails with this exact
  // error.
  bad.log_dir = fs::path("/tmp/\xff");
  auto failed = write_settings(bad, dir / "settings.json", vault);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "path contains invalid UTF-8 characters");
}

TEST(LoadSettings, TokenComesFromTheKeyringAndAnOldFileTokenMovesThere) {
  const fs::path dir = test::make_temp_dir("settings");
  const fs::path path = dir / "settings.json";

  {  // An old file with the token in clear: signed in, keyring holds it, file rewritten.
    MemorySecretStore secrets;
    TokenVault vault(secrets);
    write_text(path, R"({"hourly":false,"token":"legacy"})");
    // The file names no server, so the token is stored under kOrigin; the file is rewritten
    // without the token but keeps hourly false.
    const Settings s = load_settings(path, vault);
    EXPECT_EQ(s.token, std::optional<std::string>("legacy"));
    EXPECT_FALSE(s.hourly);
    EXPECT_EQ(secrets.lookup(kOrigin).value(), std::optional<std::string>("legacy"));
    EXPECT_EQ(read_file_text(path).value_or("").find("legacy"), std::string::npos);
    EXPECT_NE(read_file_text(path).value_or("").find("\"hourly\": false"), std::string::npos);
  }
  {  // The keyring wins over the file, and is read even when the file is unusable.
    MemorySecretStore secrets;
    ASSERT_TRUE(secrets.store(kOrigin, "kept"));
    TokenVault vault(secrets);
    write_text(path, "{not json");
    // An unparsable file still yields the keyring's token.
    EXPECT_EQ(load_settings(path, vault).token, std::optional<std::string>("kept"));
    write_text(path, R"({"token":"old"})");
    // The file's own token loses to the keyring's and is scrubbed from the file.
    EXPECT_EQ(load_settings(path, vault).token, std::optional<std::string>("kept"));
    EXPECT_EQ(read_file_text(path).value_or("").find("old"), std::string::npos);
  }
  {  // A token is only handed back for the server it was stored for.
    MemorySecretStore secrets;
    ASSERT_TRUE(secrets.store("https://other.example", "theirs"));
    TokenVault vault(secrets);
    fs::remove(path);
    // A token stored for another origin is not returned for kOrigin.
    EXPECT_EQ(load_settings(path, vault).token, std::nullopt);
  }
}

// An upgrade to a build that knows the real service: the placeholder an earlier build wrote
// gives way to the new default (saved, and the keyring asked for that server's token); what
// the user chose stays.
TEST(LoadSettings, APlaceholderServerGivesWayToTheBuiltInOne) {
  constexpr const char* kReal = "https://service.example";
  // The cases show that a URL whose host is under the .invalid domain counts as a placeholder, in
  // any letter case and with a trailing dot or slash. A real host, a host that merely contains
  // "invalid", or text that is no URL is kept.
  const struct {
    const char* file;
    const char* built_in;
    const char* server;
    bool rewritten;
  } cases[] = {
      {R"({"server_url":"https://service-address-not-yet-known.invalid","hourly":false})", kReal,
       kReal, true},
      {R"({"server_url":"HTTPS://Older.Placeholder.INVALID./","hourly":false})", kReal, kReal,
       true},
      {R"({"server_url":"https://mine.example:8443/base","hourly":false})", kReal,
       "https://mine.example:8443/base", false},
      {R"({"server_url":"https://invalid.example","hourly":false})", kReal,
       "https://invalid.example", false},
      {R"({"server_url":"not a url .invalid","hourly":false})", kReal, "not a url .invalid",
       false},
      // The built-in server is still today's placeholder: nothing to replace it with.
      {R"({"server_url":"https://service-address-not-yet-known.invalid","hourly":false})",
       kOrigin, kOrigin, false},
  };
  const fs::path path = test::make_temp_dir("settings") / "settings.json";
  for (const auto& c : cases) {
    MemorySecretStore secrets;
    // Each case starts with a token stored for kReal, so only cases ending on kReal get a token
    // back.
    ASSERT_TRUE(secrets.store(kReal, "real-token"));
    TokenVault vault(secrets);
    write_text(path, c.file);
    // The third argument gives the built-in server for this load.
    const Settings loaded = load_settings(path, vault, c.built_in);
    EXPECT_EQ(loaded.server_url, c.server) << c.file;
    EXPECT_FALSE(loaded.hourly) << c.file;
    EXPECT_EQ(loaded.token, c.server == std::string(kReal)
                                ? std::optional<std::string>("real-token")
                                : std::nullopt)
        << c.file;
    const std::string text = read_file_text(path).value_or("");
    // The file is rewritten only when the server was replaced; otherwise its text stays byte for
    // byte.
    EXPECT_EQ(text != c.file, c.rewritten) << text;
    if (c.rewritten) {
      // The rewritten file names kReal, and the keyring entry for it is untouched.
      EXPECT_EQ(read_settings(text).value_or(default_settings()).server_url, kReal) << text;
      EXPECT_EQ(secrets.lookup(kReal).value(), std::optional<std::string>("real-token"));
    }
  }
  {  // Unset, the server is the built-in one; the file is never written for it.
    MemorySecretStore secrets;
    TokenVault vault(secrets);
    write_text(path, R"({"hourly":false})");
    // Without a built-in argument, kOrigin is the built-in server.
    EXPECT_EQ(load_settings(path, vault).server_url, kOrigin);
    EXPECT_EQ(read_file_text(path).value_or(""), R"({"hourly":false})");
    fs::remove(path);
    EXPECT_EQ(load_settings(path, vault).server_url, kOrigin);
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(LoadSettings, ARejectedFileIsKeptAsBadBeforeDefaultsCanReplaceIt) {
  const fs::path dir = test::make_temp_dir("settings");
  const fs::path path = dir / "settings.json";
  MemorySecretStore secrets;
  TokenVault vault(secrets);
  // An older copy is already there; the new rejected text must replace it.
  write_text(dir / "settings.json.bad", "older");
  // A trailing comma makes the JSON invalid.
  const std::string hand_edited = R"({"server_url":"https://mine.example","hourly":false,})";
  write_text(path, hand_edited);

  testing::internal::CaptureStderr();
  const Settings loaded = load_settings(path, vault);
  const std::string err = testing::internal::GetCapturedStderr();
  // Defaults replace the whole rejected file, the server included.
  EXPECT_EQ(loaded.server_url, default_settings().server_url);
  EXPECT_EQ(read_file_text(dir / "settings.json.bad").value_or(""), hand_edited);
  // Exactly one journal line reports both the failure and where the copy was kept.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("設定ファイルを読めませんでした"), std::string::npos) << err;
  EXPECT_NE(err.find("settings.json.bad に残しました"), std::string::npos) << err;

  // The next save replaces settings.json only; the user's text stays in the copy.
  ASSERT_TRUE(write_settings(loaded, path, vault));
  EXPECT_EQ(read_file_text(dir / "settings.json.bad").value_or(""), hand_edited);

  // A file that reads fine, or none at all, leaves no copy and no line.
  fs::remove(dir / "settings.json.bad");
  testing::internal::CaptureStderr();
  (void)load_settings(path, vault);
  fs::remove(path);
  (void)load_settings(path, vault);
  // Neither a readable file nor a missing one writes to stderr or leaves a copy.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
}

TEST(EngineFiles, ForgetCredentialsClearsTheKeyringEvenWhenTheFileCannotBeWritten) {
  EngineState initial;
  initial.settings = default_settings();
  initial.settings.token = "tok";
  initial.of_account.account = MeUser{"u", "n", std::nullopt, true};
  initial.of_account.pairing.start(PairingInfo{"CODE", "https://x"});
  initial.of_account.error = "shown";
  test::EngineFixture f(std::move(initial));
  // persist_settings writes the token into the keyring under kOrigin, the default server.
  persist_settings(f.engine());
  ASSERT_EQ(f.secrets.lookup(kOrigin).value(), std::optional<std::string>("tok"));

  // The settings folder becomes a regular file: nothing can be written below it.
  fs::remove_all(f.paths().settings_path.parent_path());
  // A regular file at the folder's path makes every write below it fail.
  write_text(f.paths().settings_path.parent_path(), "blocker");
  // The keyring entry is cleared and the account state dropped, though the file write fails, and
  // no shell event is emitted.
  forget_credentials(f.engine());

  const EngineState s = f.copy_state();
  EXPECT_FALSE(s.settings.token);
  // All that was known of the account goes, its pairing and the error shown for it included.
  EXPECT_FALSE(s.of_account.account);
  EXPECT_FALSE(s.of_account.pairing);
  EXPECT_FALSE(s.of_account.error);
  EXPECT_EQ(f.secrets.lookup(kOrigin).value(), std::nullopt);
  EXPECT_TRUE(f.shell.events().empty());
}

TEST(EngineFiles, PersistFailureIsOneDiagnosticLine) {
  test::EngineFixture f;
  // A regular file in place of the settings folder makes the save fail.
  write_text(f.paths().settings_path.parent_path(), "blocker");
  f.engine().lock_state()->settings.hourly = false;
  testing::internal::CaptureStderr();
  persist_settings(f.engine());
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind at 0 checks that the line starts with this prefix; one newline follows.
  EXPECT_EQ(err.rfind("設定を保存できませんでした: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // The change in memory stays although the save failed.
  EXPECT_FALSE(f.copy_state().settings.hourly);
}

TEST(EngineFiles, TrialQueueIsWrittenInKeyOrder) {
  test::EngineFixture f;
  save_trial_queue(f.engine());
  // An empty queue is still an object holding an empty clips array.
  EXPECT_EQ(read_file_text(f.paths().trial_queue_path).value_or(""), "{\n  \"clips\": []\n}");

  QueuedClip clip;
  clip.day = "2026-01-01";
  clip.slot = "12";
  clip.kind = SlotKind::Hourly;
  clip.recorded_at = 1767225600000;
  clip.video = "/q/v.mp4";
  clip.poster = "/q/p.jpg";
  f.engine().lock_state()->trial_clips.push_back(clip);
  save_trial_queue(f.engine());
  // Keys in fixed order, with unset optional fields written as null.
  EXPECT_EQ(read_file_text(f.paths().trial_queue_path).value_or(""),
            "{\n  \"clips\": [\n    {\n      \"day\": \"2026-01-01\",\n      \"slot\": \"12\",\n"
            "      \"kind\": \"hourly\",\n      \"recorded_at\": 1767225600000,\n"
            "      \"video\": \"/q/v.mp4\",\n      \"poster\": \"/q/p.jpg\",\n"
            "      \"selfie_video\": null,\n      \"selfie_poster\": null,\n"
            "      \"world_id\": null,\n      \"world_name\": null\n    }\n  ]\n}");

  fs::remove_all(f.paths().trial_queue_path.parent_path());
  // A regular file in place of the queue folder makes the save fail with a single line starting
  // with the prefix below.
  write_text(f.paths().trial_queue_path.parent_path(), "blocker");
  testing::internal::CaptureStderr();
  save_trial_queue(f.engine());
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "お試しの待ち行列を保存できませんでした: ", 0),
            0u);
}

}  // namespace
}  // namespace velquist

namespace velquist {
namespace {

// A desktop without a Secret Service.
class NoKeyring final : public SecretStore {
 public:
  // Each call fails, so TokenVault must carry on with no keyring at all.
  Result<std::optional<std::string>> lookup(const std::string&) override { return fail("no bus"); }
  Result<void> store(const std::string&, const std::string&) override { return fail("no bus"); }
  Result<void> clear(const std::string&) override { return fail("no bus"); }
};

TEST(TokenVault, AnUnusableTokenInTheKeyringOrAnOldFileIsNotKept) {
  const fs::path path = test::make_temp_dir("settings") / "settings.json";
  // One token with CR LF and a header-like tail, one 5000 bytes long.
  for (const std::string& bad : {std::string("t\r\nX: 1"), std::string(5000, 'a')}) {
    MemorySecretStore secrets;
    ASSERT_TRUE(secrets.store(kOrigin, bad));
    TokenVault vault(secrets);
    fs::remove(path);
    testing::internal::CaptureStderr();
    Settings loaded = load_settings(path, vault);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.token, std::nullopt);
    EXPECT_NE(err.find("キーリングのトークンは使えないので捨てます"), std::string::npos) << err;
    // The journal line never echoes the rejected token.
    EXPECT_EQ(err.find(bad), std::string::npos);
    // The next save clears the entry.
    ASSERT_TRUE(write_settings(loaded, path, vault));
    EXPECT_EQ(secrets.lookup(kOrigin).value(), std::nullopt);

    // The same token in an old file is neither used nor moved into the keyring.
    write_text(path, nlohmann::json{{"token", bad}}.dump());
    EXPECT_EQ(load_settings(path, vault).token, std::nullopt);
    EXPECT_EQ(secrets.lookup(kOrigin).value(), std::nullopt);
  }
}

TEST(TokenVault, WithoutAKeyringTheTokenStaysInMemoryOnly) {
  const fs::path path = test::make_temp_dir("settings") / "settings.json";
  write_text(path, R"({"token":"only-here"})");
  NoKeyring keyring;
  TokenVault vault(keyring);
  testing::internal::CaptureStderr();
  const Settings loaded = load_settings(path, vault);
  // The write must not put the token back into the file even though the keyring refused it.
  ASSERT_TRUE(write_settings(loaded, path, vault));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded.token, std::optional<std::string>("only-here"));
  EXPECT_EQ(read_file_text(path).value_or("").find("only-here"), std::string::npos);
  EXPECT_EQ(err.find("only-here"), std::string::npos);
  // The journal says the token stays in memory without printing it.
  EXPECT_NE(err.find("メモリにだけ保持します"), std::string::npos) << err;
}

// A keyring that counts its calls and fails the look-ups and writes it is told to.
class ScriptedKeyring final : public SecretStore {
 public:
  // How many of the next look-ups fail; each failure uses one up.
  int failing_lookups = 0;
  // While set, every store and clear fails.
  bool failing_writes = false;
  // Counts every call, failed or not.
  int calls = 0;
  // Backing store used whenever a call is let through.
  MemorySecretStore held;

  Result<std::optional<std::string>> lookup(const std::string& origin) override {
    ++calls;
    // The post-decrement fails while the count is above zero and lowers it each time.
    if (failing_lookups > 0 && failing_lookups--) return fail("locked");
    return held.lookup(origin);
  }
  Result<void> store(const std::string& origin, const std::string& secret) override {
    ++calls;
    if (failing_writes) return fail("locked");
    return held.store(origin, secret);
  }
  Result<void> clear(const std::string& origin) override {
    ++calls;
    if (failing_writes) return fail("locked");
    return held.clear(origin);
  }
};

TEST(TokenVault, ALookUpThatFailsOnceNeverSignsThePcOut) {
  const fs::path path = test::make_temp_dir("settings") / "settings.json";
  ScriptedKeyring keyring;
  ASSERT_TRUE(keyring.held.store(kOrigin, "tok"));
  // The first look-up fails, so the vault cannot tell whether an entry exists.
  keyring.failing_lookups = 1;
  testing::internal::CaptureStderr();
  {
    TokenVault vault(keyring);
    Settings settings = load_settings(path, vault);
    EXPECT_EQ(settings.token, std::nullopt);
    settings.hourly = false;
    // Saving an unset token twice makes no keyring call: the vault does not clear an entry it
    // could not read.
    ASSERT_TRUE(write_settings(settings, path, vault));
    ASSERT_TRUE(write_settings(settings, path, vault));
  }
  EXPECT_EQ(keyring.calls, 1);  // the failed look-up only
  TokenVault restarted(keyring);
  // A new vault reads the entry, which survived, so the PC is still signed in and the saved hourly
  // change is kept.
  Settings settings = load_settings(path, restarted);
  EXPECT_EQ(settings.token, std::optional<std::string>("tok"));
  EXPECT_FALSE(settings.hourly);
  (void)testing::internal::GetCapturedStderr();
}

TEST(TokenVault, WhileTheEntryIsUnknownOnlyASignOutOrAnotherServerClearsIt) {
  const struct {
    const char* name;
    std::optional<std::string> token;
    TokenWrite why;
    std::string server;
    std::optional<std::string> kept;  // in the keyring for kOrigin afterwards
  } cases[] = {
      {"unchanged, signed out in memory", std::nullopt, TokenWrite::Update, kOrigin, "tok"},
      {"sign-out", std::nullopt, TokenWrite::SignOut, kOrigin, std::nullopt},
      {"another server", std::nullopt, TokenWrite::Update, "https://other.example", std::nullopt},
      // A new token is written once a second look-up shows what the entry holds.
      {"new token from pairing", "new", TokenWrite::Update, kOrigin, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKeyring keyring;
    ASSERT_TRUE(keyring.held.store(kOrigin, "tok"));
    keyring.failing_lookups = 1;
    TokenVault vault(keyring);
    testing::internal::CaptureStderr();
    // The failed look-up leaves the entry unknown to the vault.
    EXPECT_EQ(vault.load(kOrigin), std::nullopt);
    // Only a sign-out, another server, or a new token clears or overwrites the entry; an unset
    // token with Update leaves it.
    vault.save(c.server, c.token, c.why);
    (void)testing::internal::GetCapturedStderr();
    // Checked in the backing store directly, bypassing the scripted failures and counter.
    EXPECT_EQ(keyring.held.lookup(kOrigin).value(), c.kept);
  }
}

TEST(TokenVault, AKeyringThatRefusedIsNotAskedAgainForTheSameToken) {
  ScriptedKeyring keyring;
  keyring.failing_writes = true;
  TokenVault vault(keyring);
  testing::internal::CaptureStderr();
  vault.save(kOrigin, "tok");
  vault.save(kOrigin, "tok");
  // A refused write is remembered with its token: the same token again makes no call.
  EXPECT_EQ(keyring.calls, 1);
  vault.save(kOrigin, "other");
  // A different token tries the keyring once more.
  EXPECT_EQ(keyring.calls, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  // One journal line in all; the second refused write, for a new token, adds none.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // Once the keyring works again, a changed token reaches it.
  keyring.failing_writes = false;
  vault.save(kOrigin, "third");
  // With writes working again, the changed token is stored.
  EXPECT_EQ(keyring.held.lookup(kOrigin).value(), std::optional<std::string>("third"));
}

}  // namespace
}  // namespace velquist
