// The page's telemetry commands and its start-with-the-desktop switch, through the real
// dispatcher; the switch writes the autostart entry under the test's own XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/engine/state/settings.h"
#include "app/engine/messages/telemetry.h"
#include "base/file_text.h"
#include "tests/support/command_runner.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error_json;

// Signed in with "/api/me" answered, so events are decided at once.
EngineState signed_in(std::optional<std::string> analytics_id, std::optional<bool> consent) {
  // me_loaded is set, so recorded events are decided at once rather than waiting for the account.
  EngineState state;
  state.settings = default_settings();
  state.settings.token = "device-token";
  state.of_account.me_loaded = true;
  state.of_account.analytics_id = std::move(analytics_id);
  state.of_account.consent = consent;
  return state;
}

// Events are handed out only when both an analytics id and consent=true are present. In every case
// the outbox ends up empty and a second take returns [].
TEST(TelemetryCommandsTest, TakeTelemetryHandsOutConsentedEventsOnceOldestFirst) {
  const struct {
    std::optional<std::string> id;
    std::optional<bool> consent;
    bool handed_out;
  } cases[] = {
      {"a1", true, true},
      {"a1", false, false},
      {"a1", std::nullopt, false},
      {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    // The fixture is rebuilt per case with consent on, so both recorded events reach the outbox
    // before the case's id and consent are applied.
    test::EngineFixture fixture{signed_in("a1", true)};
    test::CommandRunner commands{fixture};
    record_telemetry(fixture.engine(), "recording_success", {{"slot", "9"}, {"kind", "now"}});
    record_telemetry(fixture.engine(), "upload_success", json::object());
    {
      EngineLock state = fixture.engine().lock_state();
      state->of_account.analytics_id = c.id;
      state->of_account.consent = c.consent;
    }
    const json first = commands.json("take_telemetry");
    if (c.handed_out) {
      // app_version is added to each event's params. The dump lists keys alphabetically, because
      // nlohmann::json keeps object keys sorted.
      EXPECT_EQ(first.dump(),
                R"([{"name":"recording_success","params":{"app_version":"0.1.2","kind":"now",)"
                R"("slot":"9"}},{"name":"upload_success","params":{"app_version":"0.1.2"}}])");
    } else {
      EXPECT_EQ(first, json::array());
    }
    EXPECT_TRUE(fixture.copy_state().of_account.telemetry_outbox.empty());
    EXPECT_EQ(commands.json("take_telemetry"), json::array());
  }
}

TEST(TelemetryCommandsTest, TrackEventRecordsOnlyThePagesTwoEvents) {
  test::EngineFixture fixture{signed_in("a1", true)};
  test::CommandRunner commands{fixture};
  // Only exact names are recorded. Wrong case, a trailing space, a tool-side name and the empty
  // name are all dropped, yet each answers null.
  for (const char* name : {"osc_setup_guide_view", "tool_preview_play", "OSC_setup_guide_view",
                           "osc_setup_guide_view ", "upload_success", ""}) {
    EXPECT_EQ(commands.json("track_event", {{"name", name}}), nullptr) << name;
  }
  fixture.engine().lock_state()->of_account.last_clip = LastClip{4, true, false, false};
  // With a last clip present, tool_preview_play carries has_selfie from that clip.
  EXPECT_EQ(commands.json("track_event", {{"name", "tool_preview_play"}}), nullptr);

  EXPECT_EQ(commands.json("take_telemetry"),
            json::parse(R"([{"name":"osc_setup_guide_view","params":{"app_version":"0.1.2"}},
                            {"name":"tool_preview_play",
                             "params":{"app_version":"0.1.2","has_selfie":true}}])"));
  // A null name is an argument error, not a silent drop.
  EXPECT_EQ(commands.json("track_event", {{"name", nullptr}}),
            error_json("invalid args `name` for command `track_event`: invalid type: null, "
                       "expected a string"));
}

TEST(AutostartCommandsTest, TheSwitchWritesAndRemovesTheEntryThatStartsMinimized) {
  test::EngineFixture fixture;
  test::CommandRunner commands{fixture};
  // The entry is written under XDG_CONFIG_HOME, which the test harness points at its own
  // directory.
  const fs::path entry =
      fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "jp.tennabrook.velquist.desktop";

  EXPECT_EQ(commands.json("get_autostart"), false);
  EXPECT_EQ(commands.json("set_autostart", {{"enabled", true}}), nullptr);
  EXPECT_EQ(commands.json("get_autostart"), true);
  auto text = read_file_text(entry);
  ASSERT_TRUE(text);
  // Both the TryExec and Exec lines name the running binary, found through /proc/self/exe, and
  // Exec adds --minimized.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text->find("\nTryExec=" + exe + "\nExec=" + exe + " --minimized\n"), std::string::npos)
      << *text;

  EXPECT_EQ(commands.json("set_autostart", {{"enabled", false}}), nullptr);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(commands.json("get_autostart"), false);
  EXPECT_EQ(commands.json("set_autostart", {{"enabled", "yes"}}),
            error_json("invalid args `enabled` for command `set_autostart`: invalid type: string "
                       "\"yes\", expected a boolean"));
}

TEST(AutostartCommandsTest, TheEntrysOwnErrorReachesThePageAndAnUnreadableStateReadsAsOff) {
  test::EngineFixture fixture;
  test::CommandRunner commands{fixture};
  const std::string saved = std::getenv("XDG_CONFIG_HOME");
  const std::string home = std::getenv("HOME");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::unsetenv("HOME");
  const json got = commands.json("get_autostart");
  const json set = commands.json("set_autostart", {{"enabled", true}});
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);

  // get_autostart reads as off instead of failing, while set_autostart passes the entry's own
  // error text to the page.
  EXPECT_EQ(got, false);
  ASSERT_TRUE(set.contains("error"));
  EXPECT_NE(set["error"].get<std::string>().find("XDG_CONFIG_HOME"), std::string::npos) << set;
}

}  // namespace
}  // namespace velquist
