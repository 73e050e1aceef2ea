// One reply of the service held at server A while the person does one thing on the page, then
// released. The table says, cell by cell, what the person finds afterwards: a clip the service
// took is posted exactly once, a sign-out the page was told of has happened, a pairing's reply
// acts only for its own pairing, an account's reply only for its own account, and nothing the
// old account left is readable from the new server's page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/state/settings.h"
#include "base/messages.h"
#include "tests/support/command_runner.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

using test::msg;
using test::Reply;

// What the person does while the reply is held.
enum class Action { SignOut, StartOk, Start500, Cancel, ServerChange, SignInSame };
// The reply held.
enum class Held { Logout, QueuedUpload, ReadyClip, Handoff, Consent, Me, Poll, DeviceStart };

enum class Outcome {
  SignedOut,       // the account the sign-out was asked for is signed out here
  NewSignInStays,  // a sign-in that came while the sign-out was under way stays
  SettledShown,    // the clip posted once, out of the queue or capture; shown as posted
  SettledHidden,   // the clip posted once, out of the queue or capture; nothing shown for it
  Acts,            // the reply's effect is there
  Dropped,         // the reply left no trace
};

using enum Outcome;
constexpr std::size_t kActions = 6;
constexpr std::size_t kHelds = 8;
// clang-format off
constexpr Outcome kTable[kActions][kHelds] = {
  //                  logout          queued upload  ready clip     hand-off consent  /api/me  poll approved device start
  /* sign-out      */ {SignedOut,      SettledHidden, SettledHidden, Dropped, Dropped, Dropped, Dropped,      Dropped},
  /* start ok      */ {SignedOut,      SettledShown,  SettledShown,  Acts,    Acts,    Acts,    Dropped,      Dropped},
  /* start 500     */ {SignedOut,      SettledShown,  SettledShown,  Acts,    Acts,    Acts,    Acts,         Acts},
  /* cancel        */ {SignedOut,      SettledShown,  SettledShown,  Acts,    Acts,    Acts,    Dropped,      Dropped},
  /* server change */ {SignedOut,      SettledHidden, SettledHidden, Dropped, Dropped, Dropped, Dropped,      Dropped},
  /* sign-in, same */ {NewSignInStays, SettledHidden, SettledHidden, Dropped, Dropped, Dropped, Dropped,      Dropped},
};
// clang-format on
// Why: a pairing start, failed or not, and a cancel change no account, so the account's
// replies act; a newer start's code replaces an older one, a failed start replaces nothing; a
// pairing (running or under way) belongs to the account it was begun for, so a sign-out, a
// server change and a sign-in end it.

constexpr const char* kActionNames[] = {"sign-out", "pairing start ok", "pairing start 500",
                                        "cancel",   "server change",    "sign-in, same server"};
constexpr const char* kHeldNames[] = {
    "logout reply", "queued upload accepted", "ready clip accepted", "hand-off", "consent",
    "/api/me",      "poll approved",          "device start"};

struct Request {
  const char* method;
  const char* path;
};
constexpr Request kHeldRequests[] = {
    {"POST", "/api/device/logout"},      {"POST", "/api/clips"},        {"POST", "/api/clips"},
    {"POST", "/api/device/web-handoff"}, {"PUT", "/api/me/analytics"},  {"GET", "/api/me"},
    {"POST", "/api/device/poll"},        {"POST", "/api/device/start"},
};

std::string me(const std::string& id) {
  return nlohmann::json{{"user", {{"id", id}, {"display_name", id}, {"is_guest", false}}},
                        {"analytics_id", "an-" + id},
                        {"analytics_consent", false}}
      .dump();
}

std::string device_start(const std::string& code, const std::string& url) {
  return nlohmann::json{{"device_code", "dev-" + code},
                        {"user_code", code},
                        {"verification_url", url},
                        {"interval", 0}}
      .dump();
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  if (path.extension() == ".jpg") {
    test::write_bytes(path, test::make_png({.rows = {200, 10, 10}}));
  } else {
    std::ofstream(path) << text;
  }
  return path;
}

// Signed in at A with a signed-up account whose analytics, consent and last clip (screen and
// selfie) are known.
EngineState signed_in_at(const std::string& server) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server;
  state.settings.token = "tok-a";
  state.of_account.account = MeUser{"a-user", "a-user", std::nullopt, false};
  state.of_account.me_loaded = true;
  state.of_account.analytics_id = "an-a-user";
  state.of_account.consent = false;
  state.of_account.trial = Trial{3, 1, 2};
  state.of_account.last_clip = LastClip{1, true, false, false};
  return state;
}

bool opened(const test::EngineFixture& f, const std::string& url) {
  const auto& urls = f.shell.opened();
  return std::ranges::find(urls, url) != urls.end();
}

void run_cell(Action action, Held held) {
  const Outcome expected = kTable[static_cast<int>(action)][static_cast<int>(held)];
  ScopedUiLanguage en{UiLanguage::En};
  test::StandInService a;
  test::StandInService b;
  test::EngineFixture f(signed_in_at(a.url()));
  write_file(f.paths().clips_dir / "last" / "last.mp4", "a-user's last clip");
  write_file(f.paths().clips_dir / "last" / "last-selfie.mp4", "a-user's last selfie");
  test::CommandRunner commands{f};
  f.shell.confirm_answer = true;

  std::atomic<bool> acting = false;
  // A's answers as a working service gives them, by the token a request carries.
  std::map<std::string, test::StandInService::Handler> normal;
  normal["/api/me"] = [](const test::RecordedRequest& r) {
    const std::string bearer = r.header("Authorization").value_or("");
    return Reply::json(me(bearer == "Bearer tok-w"   ? "w-user"
                          : bearer == "Bearer tok-p" ? "p-user"
                                                     : "a-user"));
  };
  normal["/api/device/start"] = [&](const test::RecordedRequest&) {
    if (!acting) return Reply::json(device_start("CODE-P", a.url() + "/device/verify-p"));
    if (action == Action::Start500) return Reply::text(500, "");
    return Reply::json(device_start("CODE-N", a.url() + "/device/verify-n"));
  };
  normal["/api/device/poll"] = [](const test::RecordedRequest&) {
    return Reply::json(R"({"status":"pending"})");
  };
  normal["/api/clips"] = [](const test::RecordedRequest&) { return Reply::json("{}"); };
  normal["/api/device/logout"] = [](const test::RecordedRequest&) { return Reply::text(204, ""); };
  normal["/api/me/analytics"] = normal["/api/device/logout"];
  normal["/api/device/web-handoff"] = [&](const test::RecordedRequest&) {
    return Reply::json(nlohmann::json{{"url", a.url() + "/handoff/home"}}.dump());
  };
  test::serve_account_routes(a);
  test::serve_account_routes(b);
  a.on("GET", "/api/moment", Reply::text(503, ""));
  b.on("GET", "/api/me", Reply::json(me("b-user")));
  a.on("GET", "/api/device/link/Lk-1", Reply::json(R"({"display_name":"W"})"));
  a.on("POST", "/api/device/link/redeem", Reply::json(R"({"token":"tok-w"})"));
  const Request request = kHeldRequests[static_cast<int>(held)];
  for (const auto& [path, handler] : normal) {
    const auto method = path == "/api/me" ? "GET" : path == "/api/me/analytics" ? "PUT" : "POST";
    if (path != request.path) a.on(method, path, handler);
  }

  const auto act = [&] {
    acting = true;
    switch (action) {
      case Action::SignOut:
        EXPECT_TRUE(commands.call("sign_out").ok);
        break;
      case Action::StartOk:
        EXPECT_TRUE(commands.call("start_pairing").ok);
        break;
      case Action::Start500:
        EXPECT_FALSE(commands.call("start_pairing").ok);
        break;
      case Action::Cancel:
        EXPECT_TRUE(commands.call("cancel_pairing").ok);
        break;
      case Action::ServerChange:
        EXPECT_TRUE(commands.call("set_server_url", {{"url", b.url()}}).ok);
        break;
      case Action::SignInSame:
        EXPECT_TRUE(commands.follow_web_link(a.url(), "Lk-1"));
        f.runtime.run_all();
        EXPECT_EQ(f.copy_state().settings.token, "tok-w");
        break;
    }
    acting = false;
  };
  const Reply held_reply = [&] {
    switch (held) {
      case Held::Logout:
      case Held::Consent:
        return Reply::text(204, "");
      case Held::QueuedUpload:
      case Held::ReadyClip:
        return Reply::json("{}");
      case Held::Handoff:
        return Reply::json(nlohmann::json{{"url", a.url() + "/handoff/home"}}.dump());
      case Held::Me:
        return Reply::json(me("a-user2"));
      case Held::Poll:
        return Reply::json(R"({"status":"approved","token":"tok-p"})");
      case Held::DeviceStart:
        return Reply::json(device_start("CODE-A", a.url() + "/device/verify-a"));
    }
    return Reply{};
  }();
  auto first = std::make_shared<std::atomic<bool>>(true);
  const test::StandInService::Handler later = normal.at(request.path);
  a.on(request.method, request.path, [&, first, later](const test::RecordedRequest& r) {
    if (!first->exchange(false)) return later(r);
    act();
    return held_reply;
  });

  const std::string today = current_day(f.engine());
  const auto post_queued = [&] { refresh_me(f.engine()); };
  const auto post_ready = [&] { EXPECT_TRUE(commands.call("post_staged").ok); };
  // The poll's own pairing polls once; any other sleep ends its loop.
  f.clock.stop_after(held == Held::Poll ? 1 : 0);
  switch (held) {
    case Held::Logout:
      EXPECT_TRUE(commands.call("sign_out").ok);
      break;
    case Held::QueuedUpload: {
      QueuedClip clip;
      clip.day = today;
      clip.slot = "h13";
      clip.video = write_file(f.paths().trial_dir / "q.mp4", "queued clip");
      clip.poster = write_file(f.paths().trial_dir / "q.jpg", "");
      f.engine().lock_state()->trial_clips.push_back(clip);
      post_queued();
      break;
    }
    case Held::ReadyClip: {
      const CapturedClip clip{{today, "h13", SlotKind::Hourly},
                              write_file(f.paths().clips_dir / "c.mp4", "ready clip"),
                              write_file(f.paths().clips_dir / "c.jpg", "")};
      f.engine().lock_state()->capture.value = CaptureState::Ready{clip};
      post_ready();
      break;
    }
    case Held::Handoff:
      EXPECT_TRUE(commands.call("open_web").ok);
      break;
    case Held::Consent:
      EXPECT_TRUE(commands.call("set_analytics_consent", {{"enabled", true}}).ok);
      break;
    case Held::Me:
      refresh_me(f.engine());
      break;
    case Held::Poll:
    case Held::DeviceStart:
      EXPECT_TRUE(commands.call("start_pairing").ok);
      break;
  }
  f.runtime.run_all();
  ASSERT_FALSE(first->load()) << "the held request was never sent";

  const EngineState s = f.copy_state();
  const std::filesystem::path last_video = f.paths().clips_dir / "last" / "last.mp4";
  switch (expected) {
    case SignedOut: {
      EXPECT_EQ(s.settings.token, std::nullopt);
      EXPECT_FALSE(s.of_account.account);
      EXPECT_EQ(f.tokens.load(a.url()), std::nullopt);
      // Nothing sends the token any more: the hand-off opens the plain page.
      const std::size_t handoffs = a.request_count("/api/device/web-handoff");
      EXPECT_TRUE(commands.call("open_web").ok);
      EXPECT_EQ(a.request_count("/api/device/web-handoff"), handoffs);
      break;
    }
    case NewSignInStays:
      EXPECT_EQ(s.settings.token, "tok-w");
      EXPECT_EQ(f.tokens.load(a.url()), "tok-w");
      break;
    case SettledShown:
    case SettledHidden: {
      const bool shown = expected == SettledShown;
      // Whatever could post it again gets the chance: the clip went to the service once.
      if (held == Held::QueuedUpload) {
        EXPECT_TRUE(s.trial_clips.empty());
        EXPECT_FALSE(std::filesystem::exists(f.paths().trial_dir / "q.mp4"));
        post_queued();
        EXPECT_EQ(s.of_account.message == msg(26, {"1"}), shown);
      } else {
        EXPECT_TRUE(std::holds_alternative<CaptureState::Idle>(s.capture.value));
        post_ready();
        EXPECT_EQ(s.of_account.message == msg(25), shown);
        EXPECT_EQ(test::file_contents(last_video) == "ready clip", shown);
        EXPECT_EQ(commands.call("get_last_clip", {{"part", "screen"}}).ok,
                  s.of_account.last_clip.has_value());
      }
      f.runtime.run_all();
      EXPECT_EQ(a.request_count("/api/clips"), 1u);
      EXPECT_EQ(b.request_count("/api/clips"), 0u);
      break;
    }
    case Acts:
    case Dropped: {
      const bool acts = expected == Acts;
      switch (held) {
        case Held::Handoff:
          EXPECT_EQ(opened(f, a.url() + "/handoff/home"), acts);
          if (!acts) {
            EXPECT_FALSE(opened(f, a.url()));
          }
          break;
        case Held::Consent:
          EXPECT_EQ(s.of_account.consent == true, acts);
          break;
        case Held::Me:
          EXPECT_EQ(s.of_account.account && s.of_account.account->id == "a-user2", acts);
          break;
        case Held::Poll:
          EXPECT_EQ(s.settings.token == "tok-p", acts);
          if (acts) {
            EXPECT_EQ(s.of_account.message, msg(34));
          }
          break;
        case Held::DeviceStart:
          EXPECT_EQ(s.of_account.pairing && s.of_account.pairing->user_code == "CODE-A", acts);
          EXPECT_EQ(opened(f, a.url() + "/device/verify-a"), acts);
          break;
        default:
          ADD_FAILURE() << "no such cell";
      }
      break;
    }
  }
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.queue_upload_running);

  if (action != Action::ServerChange) return;
  // The new server's page: nothing of A's account, its clip, its analytics or its token.
  EXPECT_EQ(s.settings.server_url, b.url());
  EXPECT_EQ(f.tokens.load(a.url()), std::nullopt);
  const std::string status = commands.json("get_status").dump();
  for (const char* trace : {"a-user", "an-a-user", "tok-", "CODE-"}) {
    EXPECT_EQ(status.find(trace), std::string::npos) << trace << " in " << status;
  }
  EXPECT_FALSE(s.of_account.trial);
  EXPECT_FALSE(s.of_account.analytics_id);
  EXPECT_FALSE(s.of_account.consent);
  for (const char* part : {"screen", "selfie"}) {
    EXPECT_FALSE(commands.call("get_last_clip", {{"part", part}}).ok) << part;
  }
  EXPECT_FALSE(std::filesystem::exists(f.paths().clips_dir / "last"));
  for (const auto& r : b.requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
}

TEST(HeldReplyTable, EachReplyHeldAcrossEachAction) {
  for (std::size_t action = 0; action < kActions; ++action) {
    for (std::size_t held = 0; held < kHelds; ++held) {
      SCOPED_TRACE(std::string(kHeldNames[held]) + " held across " + kActionNames[action]);
      run_cell(static_cast<Action>(action), static_cast<Held>(held));
    }
  }
}

}  // namespace
}  // namespace velquist
