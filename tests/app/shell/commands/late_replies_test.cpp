// Replies of the service that come once the person has moved on. Each request is held at the
// stand-in of server A while the page's commands change the account's state; the held reply
// then acts only when that state is still the one it was asked from.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/capture/vrchat_name_sync.h"
#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/moment_refresh.h"
#include "app/engine/state/settings.h"
#include "base/messages.h"
#include "tests/support/command_runner.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

using test::Reply;

std::string device_start(const std::string& code, const std::string& url) {
  return nlohmann::json{{"device_code", "dev-" + code},
                        {"user_code", code},
                        {"verification_url", url},
                        {"interval", 0}}
      .dump();
}

std::string me(const std::string& id) {
  return nlohmann::json{{"user", {{"id", id}, {"display_name", id}}},
                        {"analytics_id", "an-" + id},
                        {"analytics_consent", true}}
      .dump();
}

std::string moment(const std::string& day) {
  return nlohmann::json{
      {"day", day},
      {"now", {{"slot", "now"}, {"kind", "now"}, {"state", "waiting"}, {"posted", false}}},
      {"posted_slots", nlohmann::json::array()}}
      .dump();
}

// What a reply could change, as the person would notice it: what is held and shown, what was
// opened, and the requests that reached either server (the device-code poll aside: a pairing
// left running by a sign-out goes on polling).
struct Trace {
  std::optional<std::string> token;
  std::optional<std::string> account;
  std::optional<std::string> error;
  std::optional<std::string> message;
  std::optional<std::string> pairing;
  std::optional<std::string> synced;
  std::optional<std::string> moment_day;
  std::size_t clock_samples = 0;
  std::size_t queued = 0;
  std::size_t telemetry = 0;
  std::size_t capture = 0;
  std::size_t opened = 0;
  std::size_t toasts = 0;
  std::size_t requests_a = 0;
  std::size_t requests_b = 0;

  bool operator==(const Trace&) const = default;
};

std::size_t requests_but_polls(const test::StandInService& service) {
  return service.requests().size() - service.request_count("/api/device/poll");
}

enum class Ask {
  DeviceStart,
  Poll,
  WebLink,
  Guest,
  Me,
  Me401,
  Moment,
  NameSync,
  Post401,
  QueuedUpload401,
  Handoff
};
enum class Meanwhile { Nothing, ServerChanged, SignedOut, BackAgain, NewerStart, Cancelled };

struct Row {
  const char* name;
  Ask ask;
  const char* method;
  const char* path;  // held at A
};

constexpr Row kRows[] = {
    {"device start", Ask::DeviceStart, "POST", "/api/device/start"},
    {"poll", Ask::Poll, "POST", "/api/device/poll"},
    {"web link", Ask::WebLink, "POST", "/api/device/link/redeem"},
    {"guest start", Ask::Guest, "POST", "/api/guest/device"},
    {"/api/me", Ask::Me, "GET", "/api/me"},
    {"/api/me 401", Ask::Me401, "GET", "/api/me"},
    {"moment refresh", Ask::Moment, "GET", "/api/moment"},
    {"name sync", Ask::NameSync, "PUT", "/api/me/vrc"},
    {"post 401", Ask::Post401, "POST", "/api/clips"},
    {"queued clip's upload 401", Ask::QueuedUpload401, "POST", "/api/clips"},
    {"hand-off", Ask::Handoff, "POST", "/api/device/web-handoff"},
};

const char* meanwhile_name(Meanwhile m) {
  switch (m) {
    case Meanwhile::Nothing:
      return "nothing changed";
    case Meanwhile::ServerChanged:
      return "server changed and paired again there";
    case Meanwhile::SignedOut:
      return "signed out";
    case Meanwhile::BackAgain:
      return "server changed and changed back";
    case Meanwhile::NewerStart:
      return "a newer pairing start";
    case Meanwhile::Cancelled:
      return "pairing cancelled";
  }
  return "";
}

// A PC paired with server A (but for the guest start, which only a PC without a token asks
// for), its account known, VRChat running with its user already sent to the account.
EngineState paired_with(const std::string& server, Ask ask) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server;
  if (ask != Ask::Guest) {
    state.settings.token = "tok-a";
    state.of_account.account = MeUser{"a-user", "a-user", std::nullopt, false};
    state.of_account.me_loaded = true;
    state.of_account.analytics_id = "an-a-user";
    state.of_account.consent = true;
  }
  state.vrchat_running = true;
  state.vrchat.user_id = "usr_1";
  state.vrchat.display_name = "VR Ann";
  if (ask != Ask::NameSync) state.of_account.vrc_user_synced = "usr_1";
  return state;
}

// The held reply of each row: what A would have said, had the person stayed.
Reply held_reply(Ask ask, const std::string& a) {
  switch (ask) {
    case Ask::DeviceStart:
      return Reply::json(device_start("CODE-A", a + "/device/verify-a"));
    case Ask::Poll:
      return Reply::json(R"({"status":"approved","token":"tok-a2"})");
    case Ask::WebLink:
      return Reply::json(R"({"token":"tok-a2"})");
    case Ask::Guest:
      return Reply::json(R"({"token":"tok-a2"})");
    case Ask::Me:
      return Reply::json(me("a-user2"));
    case Ask::Me401:
    case Ask::Post401:
    case Ask::QueuedUpload401:
      return Reply::text(401, "");
    case Ask::Moment:
      return Reply::json(moment("2026-01-05"));
    case Ask::NameSync:
      return Reply::json("{}");
    case Ask::Handoff:
      return Reply::json(nlohmann::json{{"url", a + "/handoff/a"}}.dump());
  }
  return {};
}

// A file of a clip: the video's bytes, or a poster's picture.
std::filesystem::path clip_file(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  if (name.ends_with(".jpg")) {
    test::write_bytes(path, test::make_png({.rows = {200, 10, 10}}));
  } else {
    std::ofstream(path) << "clip";
  }
  return path;
}

void serve(test::StandInService& service, const std::string& token, const std::string& user) {
  test::serve_account_routes(service);
  service.on("POST", "/api/guest/device", Reply::json(R"({"token":")" + token + R"("})"));
  service.on("POST", "/api/device/start",
             Reply::json(device_start("CODE-2", service.url() + "/device/verify-2")));
  service.on("POST", "/api/device/poll", Reply::json(R"({"status":"pending"})"));
  service.on("GET", "/api/me", Reply::json(me(user)));
  service.on("GET", "/api/moment", Reply::json(moment("2026-01-01")));
  service.on("PUT", "/api/me/vrc", Reply::json("{}"));
  service.on("GET", "/api/device/link/Lk-1", Reply::json(R"({"display_name":"Ann"})"));
}

// Each row's request, asked with the reply held, for every way the state can move on in the
// meantime (a pairing ends with the account it was begun for, a sign-out's included): a
// reply of a state the person left is dropped without a trace (nothing stored,
// shown, signed out, recorded, opened or asked for), and the new server's token and account
// stay, with no request there carrying anything but its own token. With nothing changed, the
// same reply acts.
TEST(LateReplies, AReplyActsOnlyOnTheStateItWasAskedFrom) {
  struct Case {
    const Row& row;
    Meanwhile meanwhile;
  };
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    for (Meanwhile m : {Meanwhile::Nothing, Meanwhile::ServerChanged, Meanwhile::SignedOut,
                        Meanwhile::BackAgain}) {
      cases.push_back({row, m});
    }
  }
  for (Meanwhile m : {Meanwhile::NewerStart, Meanwhile::Cancelled}) {
    cases.push_back({kRows[0], m});
    cases.push_back({kRows[1], m});
  }

  ScopedUiLanguage en{UiLanguage::En};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row.name) + ", " + meanwhile_name(c.meanwhile));
    test::StandInService a;
    test::StandInService b;
    test::EngineFixture f(paired_with(a.url(), c.row.ask));
    test::CommandRunner commands{f};
    f.shell.confirm_answer = true;
    serve(a, "tok-a2", "a-user");
    serve(b, "tok-b", "b-user");
    // The poll's own pairing, then a newer one.
    a.on("POST", "/api/device/start",
         std::vector<Reply>{Reply::json(device_start("CODE-P", a.url() + "/device/verify-p")),
                            Reply::json(device_start("CODE-2", a.url() + "/device/verify-2"))});

    const auto trace = [&] {
      const EngineState s = f.copy_state();
      return Trace{
          s.settings.token,
          s.of_account.account ? std::optional(s.of_account.account->id) : std::nullopt,
          s.of_account.error,
          s.of_account.message,
          s.of_account.pairing ? std::optional(s.of_account.pairing->user_code) : std::nullopt,
          s.of_account.vrc_user_synced,
          s.of_account.moment ? std::optional(s.of_account.moment->day) : std::nullopt,
          s.of_server.clock_samples.size(),
          s.trial_clips.size(),
          s.of_account.telemetry_pending.size() + s.of_account.telemetry_outbox.size(),
          s.capture.value.index(),
          f.shell.opened().size(),
          f.shell.toasts().size(),
          requests_but_polls(a),
          requests_but_polls(b)};
    };
    const auto meanwhile = [&] {
      switch (c.meanwhile) {
        case Meanwhile::Nothing:
          break;
        case Meanwhile::ServerChanged:
          EXPECT_TRUE(commands.call("set_server_url", {{"url", b.url()}}).ok);
          EXPECT_TRUE(commands.call("start_guest").ok);
          break;
        case Meanwhile::SignedOut:
          EXPECT_TRUE(commands.call("sign_out").ok);
          break;
        case Meanwhile::BackAgain:
          EXPECT_TRUE(commands.call("set_server_url", {{"url", b.url()}}).ok);
          EXPECT_TRUE(commands.call("set_server_url", {{"url", a.url()}}).ok);
          break;
        case Meanwhile::NewerStart:
          f.clock.stop_after(0);
          EXPECT_TRUE(commands.call("start_pairing").ok);
          break;
        case Meanwhile::Cancelled:
          EXPECT_TRUE(commands.call("cancel_pairing").ok);
          break;
      }
    };
    std::optional<Trace> moved_on;
    const Reply held = held_reply(c.row.ask, a.url());
    // A newer start, and the later polls of a pairing left running.
    const Reply later = c.row.ask == Ask::DeviceStart
                            ? Reply::json(device_start("CODE-2", a.url() + "/device/verify-2"))
                            : Reply::json(R"({"status":"pending"})");
    auto first = std::make_shared<std::atomic<bool>>(true);
    a.on(c.row.method, c.row.path, [&, held, later, first](const test::RecordedRequest&) {
      if (!first->exchange(false)) return later;
      meanwhile();
      moved_on = trace();
      return held;
    });

    // A pairing's poll ends at its first wait; but the held poll's, which a sign-out leaves
    // running: its later polls stay pending, a few passes long.
    f.clock.stop_after(c.row.ask == Ask::Poll ? 3 : 0);
    switch (c.row.ask) {
      case Ask::DeviceStart:
      case Ask::Poll:
        EXPECT_TRUE(commands.call("start_pairing").ok);
        break;
      case Ask::WebLink: {
        EXPECT_TRUE(commands.follow_web_link(a.url(), "Lk-1"));
        break;
      }
      case Ask::Guest:
        EXPECT_TRUE(commands.call("start_guest").ok);
        break;
      case Ask::Me:
      case Ask::Me401:
        refresh_me(f.engine());
        break;
      case Ask::Moment:
        refresh_moment(f.engine());
        break;
      case Ask::NameSync:
        sync_vrchat_name(f.engine());
        break;
      case Ask::Post401: {
        const CapturedClip clip{{"2026-01-01", "h13", SlotKind::Hourly},
                                clip_file(f.paths().clips_dir, "c.mp4"),
                                clip_file(f.paths().clips_dir, "c.jpg")};
        f.engine().lock_state()->capture.value = CaptureState::Ready{clip};
        EXPECT_TRUE(commands.call("post_staged").ok);
        break;
      }
      case Ask::QueuedUpload401: {
        // A signed-up account's refresh posts the guest queue's clip of today.
        QueuedClip clip;
        clip.day = "2026-01-01";
        clip.slot = "h13";
        clip.video = clip_file(f.paths().trial_dir, "q.mp4");
        clip.poster = clip_file(f.paths().trial_dir, "q.jpg");
        f.engine().lock_state()->trial_clips.push_back(clip);
        refresh_me(f.engine());
        break;
      }
      case Ask::Handoff:
        EXPECT_TRUE(commands.call("open_web").ok);
        break;
    }
    f.runtime.run_all();

    ASSERT_TRUE(moved_on);
    const Trace after = trace();
    if (c.meanwhile == Meanwhile::Nothing) {
      EXPECT_NE(after, *moved_on);
      continue;
    }
    EXPECT_EQ(after, *moved_on);
    EXPECT_FALSE(f.copy_state().busy);
    const std::string status = commands.json("get_status").dump();
    EXPECT_EQ(status.find("tok-a"), std::string::npos);
    EXPECT_EQ(status.find("CODE-A"), std::string::npos);
    EXPECT_EQ(status.find("a-user2"), std::string::npos);
    if (c.meanwhile != Meanwhile::ServerChanged) continue;
    EXPECT_EQ(after.token, "tok-b");
    EXPECT_EQ(after.account, "b-user");
    EXPECT_EQ(f.tokens.load(b.url()), "tok-b");
    EXPECT_EQ(f.tokens.load(a.url()), std::nullopt);
    EXPECT_EQ(status.find(a.url() + "\""), std::string::npos);
    EXPECT_EQ(status.find(a.url() + "/"), std::string::npos);
    EXPECT_EQ(status.find("a-user"), std::string::npos);
    for (const auto& r : b.requests()) {
      EXPECT_EQ(r.header("Authorization").value_or("Bearer tok-b"), "Bearer tok-b") << r.path;
    }
  }
}

}  // namespace
}  // namespace velquist
