/*
 * Tests web_handoff, which opens the browser either at an address the service issues for a paired
 * engine or at a fallback derived from the configured server URL. hand_off builds a fresh fixture
 * for each call and captures stderr around one hand-off. It collects the opened addresses, the
 * requests, the diagnostics, whether the token survived, and how many shell events were sent. A
 * failure must open the fallback, write one newline-ended diagnostic with a fixed prefix, keep the
 * token and emit nothing. Failures with differing texts must still respect the diagnostic line
 * bound.
 */
#include "app/engine/account/web_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/diagnostic_lines.h"

#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

// The prefix every failure line must start with, compared byte for byte.
constexpr const char* kFailureLine = "ブラウザへのログイン引き継ぎに失敗しました: ";

struct Outcome {
  std::vector<std::string> opened;
  std::vector<test::RecordedRequest> requests;
  std::string diagnostics;
  bool still_paired = false;
  std::size_t emitted = 0;
};

// One hand-off against `server_url` with the service answering `reply` (nothing scripted:
// the route answers 404).
Outcome hand_off(const std::string& server_url, bool paired, const std::string& next,
                 const test::StandInService* service) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server_url;
  // The token tok-1 is present only when paired, and only then is the service asked for an
  // address.
  if (paired) state.settings.token = "tok-1";
  test::EngineFixture f(state);
  // Capture starts after the fixture is built, so only the hand-off's own output is checked.
  testing::internal::CaptureStderr();
  web_handoff(f.engine(), next);
  Outcome out;
  out.diagnostics = testing::internal::GetCapturedStderr();
  out.opened = f.shell.opened();
  // Unreachable cases pass nullptr and leave `requests` empty.
  if (service) out.requests = service->requests();
  out.still_paired = f.copy_state().settings.token.has_value();
  out.emitted = f.shell.events().size();
  return out;
}

TEST(WebHandoff, WithoutATokenOpensTheServerAsConfigured) {
  test::StandInService service;
  // With no token, nothing is requested and the configured URL opens as given, trailing slash
  // included, even for "register".
  const Outcome out = hand_off(service.url() + "/", false, "register", &service);
  EXPECT_EQ(out.opened, std::vector<std::string>{service.url() + "/"});
  EXPECT_TRUE(out.requests.empty());
  EXPECT_EQ(out.diagnostics, "");
}

TEST(WebHandoff, OpensTheAddressTheServiceHandsOut) {
  test::StandInService service;
  service.on("POST", "/api/device/web-handoff", test::Reply::json(R"({"url":"https://s/x?t=1"})"));
  const Outcome out = hand_off(service.url(), true, "home", &service);

  EXPECT_EQ(out.opened, std::vector<std::string>{"https://s/x?t=1"});
  ASSERT_EQ(out.requests.size(), 1u);
  EXPECT_EQ(out.requests[0].body, R"({"next":"home"})");
  EXPECT_EQ(out.requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(out.requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(out.diagnostics, "");
  EXPECT_EQ(out.emitted, 0u);
}

// In each case the fallback for "home" is the configured URL exactly as given, e.g. base + "/" for
// slashes "/". For "register", the trailing slashes are dropped and "/account" is appended, so
// base + "//" opens base + "/account".
TEST(WebHandoff, FailuresOpenTheFallbackAndStayPaired) {
  const struct {
    const char* name;
    std::optional<test::Reply> reply;  // none: the service is unreachable
    std::string slashes;
    std::string next;
    std::string fallback_path;  // appended to the server URL without its slashes
    std::string diagnostic;     // part of the error text
  } cases[] = {
      {"401", test::Reply::json(R"({"error":"x"})", 401), "/", "home", "/", ""},
      {"unreachable register", std::nullopt, "//", "register", "/account", ""},
      {"unreachable home", std::nullopt, "", "home", "", ""},
      {"url not a string", test::Reply::json(R"({"url":5})"), "", "home", "", "expected a string"},
      {"array form, file scheme", test::Reply::json(R"(["file:///etc/passwd"])"), "/", "register",
       "/account", "file:///etc/passwd"},
      {"custom scheme", test::Reply::json(R"({"url":"steam://run/438100"})"), "", "home", "",
       "steam://"},
      {"500", test::Reply::text(500, "oops"), "", "home", "", "oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::StandInService> service;
    // Without a scripted reply, the base points at a port nothing listens on.
    std::string base = test::closed_port_url();
    if (c.reply) {
      service.emplace();
      service->on("POST", "/api/device/web-handoff", *c.reply);
      base = service->url();
    }
    const Outcome out = hand_off(base + c.slashes, true, c.next, service ? &*service : nullptr);

    EXPECT_EQ(out.opened, std::vector<std::string>{base + c.fallback_path});
    // rfind from position 0 is a starts-with check on the diagnostic.
    EXPECT_EQ(out.diagnostics.rfind(kFailureLine, 0), 0u) << out.diagnostics;
    EXPECT_NE(out.diagnostics.find(c.diagnostic), std::string::npos) << out.diagnostics;
    EXPECT_EQ(out.diagnostics.back(), '\n');
    EXPECT_TRUE(out.still_paired);
    EXPECT_EQ(out.emitted, 0u);
  }
}

TEST(WebHandoff, ABrowserThatCannotStartIsNotReported) {
  test::StandInService service;
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = service.url();
  test::EngineFixture f(state);
  // A browser that fails to open leaves no diagnostic and no event; the single open attempt is
  // still recorded.
  f.shell.open_succeeds = false;
  testing::internal::CaptureStderr();
  web_handoff(f.engine(), "home");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(f.shell.opened().size(), 1u);
  EXPECT_TRUE(f.shell.events().empty());
}

// A service whose error bodies differ every time (a request id) makes every failure a new
// text: a page that hands off in a loop still gets the bound's lines, the rest counted.
TEST(WebHandoff, FailuresWithDistinctTextsStayWithinTheLineBound) {
  test::StandInService service;
  // The counter is shared through a shared_ptr so the handler keeps it alive, and each body
  // differs by its request id.
  auto served = std::make_shared<std::atomic<int>>(0);
  service.on("POST", "/api/device/web-handoff", [served](const test::RecordedRequest&) {
    return test::Reply::text(500, "failed, request id " + std::to_string(++*served));
  });
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = service.url();
  state.settings.token = "tok-1";
  test::EngineFixture f(state);
  constexpr int kHandoffs = 300;
  testing::internal::CaptureStderr();
  for (int i = 0; i < kHandoffs; ++i) web_handoff(f.engine(), "home");
  // After the 300 failures in one interval, advancing by kLineRepeatInterval lets the next failure
  // write its line and report how many lines were left out.
  f.clock.advance(kLineRepeatInterval);
  web_handoff(f.engine(), "home");
  const std::string written = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream stream(written);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The first interval yields kLinesPerInterval lines and the next adds one. The last line reports
  // kHandoffs minus kLinesPerInterval omissions.
  ASSERT_EQ(lines.size(), kLinesPerInterval + 1) << written;
  EXPECT_NE(lines.front().find("request id 1"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("（ほかの行を " + std::to_string(kHandoffs - kLinesPerInterval) +
                              " 行省きました）"),
            std::string::npos)
      << lines.back();
  // The line bound limits only diagnostics: all 301 hand-offs still opened the fallback.
  EXPECT_EQ(f.shell.opened().size(), static_cast<std::size_t>(kHandoffs + 1));
}

}  // namespace
}  // namespace velquist
