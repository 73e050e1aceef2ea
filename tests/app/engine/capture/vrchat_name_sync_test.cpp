/*
 * Tests sync_vrchat_name. When a token, a user id and a display name are present and the id
 * differs from vrc_user_synced, it PUTs both to /api/me/vrc with the bearer token, records the id
 * as synced and refreshes the account through GET /api/me. A failing or unreachable server leaves
 * the state and the page untouched and writes nothing to stderr, so the next call sends again.
 */
#include "app/engine/capture/vrchat_name_sync.h"

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

const std::string kUser = "usr_0123abcd-4567-89ef-ABCD-0123456789ab";
// The reply to the account refresh, which fills of_account.account after a successful send.
const char* kMe = R"({"user":{"id":"u1","display_name":"N","is_guest":false}})";

EngineState signed_in(const std::string& server) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server;
  state.settings.token = "tok-1";
  state.vrchat.user_id = kUser;
  // The embedded quotes check that the name is JSON-escaped in the request body.
  state.vrchat.display_name = "Alice \"A\"";
  return state;
}

std::vector<std::string> request_lines(const test::StandInService& server) {
  std::vector<std::string> lines;
  for (const auto& r : server.requests()) lines.push_back(r.method + " " + r.path);
  return lines;
}

// Only an absent id, name or token blocks sending, and so does an id already recorded as synced.
// An empty name and a different synced id both still send.
TEST(SyncVrchatName, SendsOnlyWhatIsNewAndKnown) {
  const struct {
    std::string name;
    std::function<void(EngineState&)> change;
    bool sent;
  } cases[] = {
      {"first sync", [](EngineState&) {}, true},
      {"empty name counts", [](EngineState& s) { s.vrchat.display_name = ""; }, true},
      {"no user id", [](EngineState& s) { s.vrchat.user_id.reset(); }, false},
      {"no name", [](EngineState& s) { s.vrchat.display_name.reset(); }, false},
      {"no token", [](EngineState& s) { s.settings.token.reset(); }, false},
      {"already synced", [](EngineState& s) { s.of_account.vrc_user_synced = kUser; }, false},
      {"another user synced", [](EngineState& s) { s.of_account.vrc_user_synced = "usr_other"; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StandInService server;
    server.on("PUT", "/api/me/vrc", test::Reply::json("{}"));
    server.on("GET", "/api/me", test::Reply::json(kMe));
    EngineState state = signed_in(server.url());
    c.change(state);
    test::EngineFixture f(state);
    sync_vrchat_name(f.engine());
    // A sent name is followed by the account refresh, which learns the name back.
    const std::vector<std::string> expected =
        c.sent ? std::vector<std::string>{"PUT /api/me/vrc", "GET /api/me"}
               : std::vector<std::string>{};
    EXPECT_EQ(request_lines(server), expected);
    // A send records the current user id; otherwise the starting value is kept unchanged.
    EXPECT_EQ(f.copy_state().of_account.vrc_user_synced,
              c.sent ? std::optional(kUser) : state.of_account.vrc_user_synced);
    // The account is filled only by the refresh that follows a send.
    EXPECT_EQ(f.copy_state().of_account.account.has_value(), c.sent);
  }
}

TEST(SyncVrchatName, TheRequestCarriesTheBearerAndTheCompactBody) {
  test::StandInService server;
  // A 204 with an empty body still counts as success.
  server.on("PUT", "/api/me/vrc", test::Reply::text(204, ""));
  server.on("GET", "/api/me", test::Reply::json(kMe));
  test::EngineFixture f(signed_in(server.url()));
  sync_vrchat_name(f.engine());
  ASSERT_FALSE(server.requests().empty());
  const test::RecordedRequest r = server.requests()[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"vrc_user_id":")" + kUser + R"(","vrc_display_name":"Alice \"A\""})");
}

TEST(SyncVrchatName, FailuresChangeNothingAndTheNextCallRetries) {
  for (int status : {500, 401}) {
    SCOPED_TRACE(status);
    test::StandInService server;
    // The first PUT fails with the status and the second succeeds, so the retry below can
    // complete.
    server.on("PUT", "/api/me/vrc", {test::Reply::json("{}", status), test::Reply::json("{}")});
    server.on("GET", "/api/me", test::Reply::json(kMe));
    test::EngineFixture f(signed_in(server.url()));
    testing::internal::CaptureStderr();
    sync_vrchat_name(f.engine());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EngineState after = f.copy_state();
    EXPECT_FALSE(after.of_account.vrc_user_synced.has_value());
    EXPECT_EQ(after.settings.token, "tok-1");  // a 401 here does not sign out
    EXPECT_FALSE(after.of_account.error.has_value());
    EXPECT_TRUE(f.shell.statuses().empty());

    sync_vrchat_name(f.engine());
    // Both calls reached the server: a failure does not mark the id as synced.
    EXPECT_EQ(server.request_count("/api/me/vrc", "PUT"), 2u);
    EXPECT_EQ(f.copy_state().of_account.vrc_user_synced, kUser);
  }
}

// A connection failure sets no error and marks nothing as synced.
TEST(SyncVrchatName, AnUnreachableServerIsDroppedQuietly) {
  EngineState state = signed_in(test::closed_port_url());
  test::EngineFixture f(state);
  sync_vrchat_name(f.engine());
  EXPECT_FALSE(f.copy_state().of_account.vrc_user_synced.has_value());
  EXPECT_FALSE(f.copy_state().of_account.error.has_value());
}

}  // namespace
}  // namespace velquist
