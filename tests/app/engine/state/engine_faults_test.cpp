// Every network operation of the engine against a service that fails in each way the
// stand-in can play: the error the user is shown, nothing lost, no hang, and the next
// operation working once the service answers again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stop_token>

#include "app/engine/state/account_stamp.h"
#include "app/engine/account/link_redemption.h"
#include "app/engine/account/pairing.h"
#include "app/engine/account/web_handoff.h"
#include "app/engine/account/web_link.h"
#include "app/engine/capture/vrchat_name_sync.h"
#include "app/engine/posting/post_ready_clip.h"
#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/moment_refresh.h"
#include "app/engine/state/engine_ops.h"
#include "base/messages.h"
#include "core/url/url.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/network_faults.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::FaultBench;
using test::Reply;

// Several expectations compare against this day after a successful refresh.
constexpr const char* kToday = "2026-01-01";  // the fake clock's service day
// A minimal moment with a now slot and server_now, enough for the refresh to store the moment and
// take one clock sample.
constexpr const char* kMoment =
    R"({"day":"2026-01-01","now":{"slot":"now","kind":"now","state":"waiting","posted":false},)"
    R"("posted_slots":[],"server_now":1767225600000})";
constexpr const char* kSignedUp =
    R"({"user":{"id":"u1","display_name":"N","is_guest":false},"analytics_id":"a1",)"
    R"("analytics_consent":true})";
// Sent with status 409 so that body faults have a refusal to spoil, one that the client would
// otherwise read.
constexpr const char* kNotStarted = R"({"error":"not_started"})";
// Message 69, which an upload puts in front of a failure to send.
const std::string kNoResponse = format_message(UiLanguage::En, MessageId{69});

// Two small files standing for a clip's video and poster.
std::pair<fs::path, fs::path> clip_files(const fs::path& dir, const std::string& stem) {
  // The poster is a real PNG built by image_fixtures, while the video is only the stem as text;
  // the tests only check that the files survive.
  fs::create_directories(dir);
  const fs::path video = dir / (stem + ".mp4");
  const fs::path poster = dir / (stem + ".png");
  std::ofstream(video) << stem;
  test::write_bytes(poster, test::make_png({.rows = {200, 10, 10}}));
  return {video, poster};
}

// For every fault, the error shown matches the fault, no moment or clock sample is kept and the
// token goes only on Unauthorized. After recovery, one refresh stores the moment and exactly one
// sample.
TEST(EngineFaults, MomentRefreshShowsTheErrorAndKeepsWhatItHad) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    // Without a running VRChat the refresh sends nothing, so no fault would ever be reached.
    b.engine().lock_state()->vrchat_running = true;
    b.inject(c.fault, "GET", "/api/moment", kMoment);

    refresh_moment(b.engine());

    EngineState s = b.state();
    EXPECT_THAT(s.of_account.error.value_or(""), test::shown_error(c.fault));
    EXPECT_FALSE(s.of_account.moment);
    EXPECT_TRUE(s.of_server.clock_samples.empty());
    EXPECT_EQ(s.settings.token.has_value(), c.fault != Fault::Unauthorized);

    b.recover();
    b.service.on("GET", "/api/moment", Reply::json(kMoment));
    refresh_moment(b.engine());
    s = b.state();
    ASSERT_TRUE(s.of_account.moment);
    EXPECT_EQ(s.of_account.moment->day, kToday);
    EXPECT_EQ(s.of_server.clock_samples.size(), 1u);
  }
}

// A signed-up account with one clip of today still in the guest queue.
class QueueBench : public FaultBench {
 public:
  // The clip's files go into the trial directory and the queue holds one matching entry, which
  // expect_queue_kept compares field by field.
  QueueBench() {
    const auto [video, poster] = clip_files(engine().paths().trial_dir, "h13");
    clip = QueuedClip{kToday, "h13", SlotKind::Hourly, 1, video, poster, {}, {}, {}, {}};
    engine().lock_state()->trial_clips = {clip};
  }

  void expect_queue_kept() {
    EXPECT_EQ(state().trial_clips, std::vector<QueuedClip>{clip});
    EXPECT_TRUE(fs::exists(clip.video));
    EXPECT_TRUE(fs::exists(clip.poster));
  }
  void expect_queue_posted() {
    EXPECT_TRUE(state().trial_clips.empty());
    // posts_before counts upload attempts made during the faulty phase, so the check wants exactly
    // one more successful POST.
    EXPECT_EQ(service.request_count("/api/clips"), 1u + posts_before);
  }

  QueuedClip clip;
  std::size_t posts_before = 0;
};

// A failed account refresh leaves me_loaded false and never tries the queued upload, so the clip
// and its files stay for later.
TEST(EngineFaults, AccountRefreshShowsTheErrorAndKeepsTheQueuedClip) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    QueueBench b;
    b.inject(c.fault, "GET", "/api/me", kSignedUp);

    refresh_me(b.engine());
    // refresh_me hands work to the runtime, so the queued tasks have to run before the state is
    // read.
    b.fixture.runtime.run_all();

    const EngineState s = b.state();
    EXPECT_THAT(s.of_account.error.value_or(""), test::shown_error(c.fault));
    EXPECT_FALSE(s.of_account.me_loaded);
    EXPECT_EQ(s.settings.token.has_value(), c.fault != Fault::Unauthorized);
    EXPECT_EQ(b.service.request_count("/api/clips"), 0u);
    b.expect_queue_kept();

    b.recover();
    b.service.on("GET", "/api/me", Reply::json(kSignedUp));
    b.service.on("POST", "/api/clips", Reply::json("{}", 201));
    refresh_me(b.engine());
    b.fixture.runtime.run_all();
    EXPECT_TRUE(b.state().of_account.me_loaded);
    b.expect_queue_posted();
  }
}

// Here the account refresh succeeds but the upload fails. Only an Unauthorized upload reaches the
// account error, and the running flag is always cleared so that the next refresh can upload again.
TEST(EngineFaults, QueuedClipUploadKeepsTheClipForTheNextRefresh) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    QueueBench b;
    if (c.fault == Fault::Unreachable) {
      // The account answers, then the server goes away before the upload.
      b.service.on("GET", "/api/me", [&b](const test::RecordedRequest&) {
        // Unreachable is played by pointing the server at a closed port from inside the /api/me
        // handler, so the account answers and only the following upload cannot connect.
        b.engine().lock_state()->settings.server_url = test::closed_port_url();
        return Reply::json(kSignedUp);
      });
    } else {
      b.service.on("GET", "/api/me", Reply::json(kSignedUp));
      b.inject(c.fault, "POST", "/api/clips", kNotStarted, 409);
    }

    refresh_me(b.engine());
    b.fixture.runtime.run_all();

    const EngineState s = b.state();
    // Only an Unauthorized upload reaches the status; the others are a diagnostic line.
    if (c.fault == Fault::Unauthorized) {
      EXPECT_THAT(s.of_account.error.value_or(""), test::shown_error(c.fault));
    } else {
      EXPECT_FALSE(s.of_account.error) << *s.of_account.error;
    }
    EXPECT_FALSE(s.queue_upload_running);
    b.expect_queue_kept();

    b.recover();
    b.posts_before = b.service.request_count("/api/clips");
    b.service.on("GET", "/api/me", Reply::json(kSignedUp));
    b.service.on("POST", "/api/clips", Reply::json("{}", 201));
    refresh_me(b.engine());
    b.fixture.runtime.run_all();
    b.expect_queue_posted();
  }
}

// A failed post keeps the clip Ready with both files, clears busy and queues an upload_fail event
// whose reason is network for transport faults and other for anything else. After recovery the
// capture goes Idle and last_clip is set.
TEST(EngineFaults, ReadyClipStaysReadyWithItsFilesAfterAFailedPost) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    const auto [video, poster] = clip_files(b.engine().paths().clips_dir, "clip-1");
    {
      EngineLock s = b.engine().lock_state();
      s->of_account.account = MeUser{"u1", "N", std::nullopt, false};
      s->of_account.me_loaded = true;
      s->of_account.analytics_id = "a1";
      s->of_account.consent = true;
      s->capture.value =
          CaptureState::Ready{CapturedClip{{kToday, "h13", SlotKind::Hourly}, video, poster}};
    }
    // A refusal the tool must read ("not started yet") is what the body faults spoil.
    b.inject(c.fault, "POST", "/api/clips", kNotStarted, 409);

    post_ready_clip(b.engine());
    b.fixture.runtime.run_all();

    EngineState s = b.state();
    // The upload prefixes its failure with kNoResponse, so shown_error is given that prefix to
    // match against.
    EXPECT_THAT(s.of_account.error.value_or(""), test::shown_error(c.fault, kNoResponse));
    EXPECT_TRUE(std::holds_alternative<CaptureState::Ready>(s.capture.value));
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(fs::exists(video));
    EXPECT_TRUE(fs::exists(poster));
    // A 401 signs out, which empties the telemetry queues with the rest of the account.
    if (c.fault != Fault::Unauthorized) {
      ASSERT_FALSE(s.of_account.telemetry_outbox.empty());
      EXPECT_EQ(s.of_account.telemetry_outbox.back().name, "upload_fail");
      EXPECT_EQ(s.of_account.telemetry_outbox.back().params["reason"],
                test::transport_fault(c.fault) ? "network" : "other");
    }

    b.recover();
    b.service.on("POST", "/api/clips", Reply::json("{}", 201));
    post_ready_clip(b.engine());
    b.fixture.runtime.run_all();
    s = b.state();
    EXPECT_TRUE(std::holds_alternative<CaptureState::Idle>(s.capture.value));
    EXPECT_TRUE(s.of_account.last_clip);
  }
}

// A poll failure ends the pairing instead of retrying: the poll is sent at most once and the
// pairing state is cleared. The old token stays unless the fault was Unauthorized, and a recovered
// poll stores the approved token.
TEST(EngineFaults, PairingPollEndsThePairingWithTheError) {
  constexpr const char* kApproved = R"({"status":"approved","token":"t-new"})";
  const auto start = [](FaultBench& b) {
    const std::stop_token wake = b.engine().lock_state()->of_account.pairing.start(
        PairingInfo{"UC-1", b.service.url() + "/device"});
    // The stop_token from starting the pairing goes to the poll, tying the poll to this pairing
    // attempt.
    pairing_poll({"dev-1", asked_client(b.engine()).client, 0, wake}, b.engine());
    b.fixture.runtime.run_all();
  };
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    b.service.on("GET", "/api/me", Reply::json(kSignedUp));
    b.inject(c.fault, "POST", "/api/device/poll", kApproved);

    start(b);

    EngineState s = b.state();
    EXPECT_THAT(s.of_account.error.value_or(""), test::shown_error(c.fault));
    EXPECT_FALSE(s.of_account.pairing);
    // The earlier pairing stands, unless the service said it is gone.
    EXPECT_EQ(s.settings.token,
              c.fault == Fault::Unauthorized ? std::nullopt : std::optional<std::string>("tok-1"));
    EXPECT_LE(b.service.request_count("/api/device/poll"), 1u);  // never retried

    b.recover();
    b.service.on("POST", "/api/device/poll", Reply::json(kApproved));
    start(b);
    s = b.state();
    EXPECT_EQ(s.settings.token, "t-new");
    EXPECT_FALSE(s.of_account.pairing);
  }
}

// A web link waiting for the browser, and the deep link that comes back for it.
class LinkBench : public FaultBench {
 public:
  static constexpr const char* kPhrase = "PhrasePhrasePhrase23";
  static constexpr const char* kPreview = R"({"display_name":"Ann","friend_code":"F1"})";
  static constexpr const char* kToken = R"({"token":"t-link"})";

  // Confirming up front lets the redemption go ahead once the preview has been shown.
  LinkBench() { fixture.shell.confirm_answer = true; }

  // The secret, valid for kWebLinkLifetimeMs from now, is stored before the deep link arrives, and
  // its n parameter carries the same phrase.
  void follow_link() {
    std::string server;
    {
      EngineLock s = engine().lock_state();
      s->of_account.web_link_secret = kPhrase;
      s->of_account.web_link_until = fixture.clock.now_unix_ms() + kWebLinkLifetimeMs;
      server = s->settings.server_url;
    }
    const auto link = Url::parse("velquist://pair?server=" + server + "&code=CODE1&n=" + kPhrase);
    ASSERT_TRUE(link);
    handle_deep_link(engine(), *link);
    fixture.runtime.run_all();
  }
};

// Whether it fails at the preview or at the redeem, the link ends with the error shown, the guard
// released, the secret dropped and no new token. A confirmation is asked only when the failure
// came after the preview, and an Unreachable fault never reaches that point.
TEST(EngineFaults, LinkRedemptionShowsTheErrorAndReleasesTheGuard) {
  for (const bool at_preview : {true, false}) {
    for (const test::FaultCase& c : test::kFaultCases) {
      SCOPED_TRACE(std::string(at_preview ? "preview: " : "redeem: ") + c.name);
      LinkBench b;
      b.service.on("GET", "/api/me", Reply::json(kSignedUp));
      b.service.on("GET", "/api/device/link/CODE1", Reply::json(LinkBench::kPreview));
      b.service.on("POST", "/api/device/link/redeem", Reply::json(LinkBench::kToken));
      if (at_preview) {
        b.inject(c.fault, "GET", "/api/device/link/CODE1", LinkBench::kPreview);
      } else {
        b.inject(c.fault, "POST", "/api/device/link/redeem", LinkBench::kToken);
      }

      b.follow_link();

      EngineState s = b.state();
      EXPECT_THAT(s.of_account.error.value_or(""), test::shown_error(c.fault));
      EXPECT_FALSE(s.link_redeem_running);
      EXPECT_FALSE(s.of_account.web_link_secret);
      EXPECT_NE(s.settings.token, "t-link");
      EXPECT_EQ(b.fixture.shell.confirmations().size(),
                at_preview || c.fault == Fault::Unreachable ? 0u : 1u);

      b.recover();
      b.service.on("GET", "/api/device/link/CODE1", Reply::json(LinkBench::kPreview));
      b.service.on("POST", "/api/device/link/redeem", Reply::json(LinkBench::kToken));
      b.follow_link();
      EXPECT_EQ(b.state().settings.token, "t-link");
    }
  }
}

// A failed name sync shows no error and does not sign out even on 401. vrc_user_synced is set only
// for body faults, where the service had already accepted the name, and a 204 after recovery
// records it.
TEST(EngineFaults, NameSyncDropsTheFailureSilentlyAndTriesAgain) {
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    b.service.on("GET", "/api/me", Reply::json(kSignedUp));
    b.engine().lock_state()->vrchat = VrchatPresence{"usr_1", "Ann"};
    b.inject(c.fault, "PUT", "/api/me/vrc", "{}");

    sync_vrchat_name(b.engine());

    EngineState s = b.state();
    EXPECT_FALSE(s.of_account.error);
    EXPECT_EQ(s.settings.token, "tok-1");  // a 401 here does not sign out
    // The service took the name when only the body of its answer went wrong.
    EXPECT_EQ(s.of_account.vrc_user_synced.has_value(), test::body_fault(c.fault));

    b.recover();
    b.service.on("PUT", "/api/me/vrc", Reply::text(204, ""));
    sync_vrchat_name(b.engine());
    EXPECT_EQ(b.state().of_account.vrc_user_synced, "usr_1");
  }
}

// When the handoff fails, the configured server URL is opened instead, a diagnostic goes to
// stderr, no shell event appears and the token stays. After recovery the returned URL is opened.
TEST(EngineFaults, WebHandOffFallsBackToTheServersOwnPage) {
  constexpr const char* kHandedOut = R"({"url":"https://service.test/handoff/home"})";
  for (const test::FaultCase& c : test::kFaultCases) {
    SCOPED_TRACE(c.name);
    FaultBench b;
    b.inject(c.fault, "POST", "/api/device/web-handoff", kHandedOut);
    const std::string server = configured_server_url(b.engine());

    // Captures stderr around the call so the test can check that the failure wrote a diagnostic
    // line.
    testing::internal::CaptureStderr();
    web_handoff(b.engine(), "home");
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    EXPECT_EQ(b.fixture.shell.opened(), std::vector<std::string>{server});
    EXPECT_NE(diagnostics, "");
    EXPECT_TRUE(b.fixture.shell.events().empty());
    EXPECT_EQ(b.state().settings.token, "tok-1");

    b.recover();
    b.service.on("POST", "/api/device/web-handoff", Reply::json(kHandedOut));
    web_handoff(b.engine(), "home");
    EXPECT_EQ(b.fixture.shell.opened().back(), "https://service.test/handoff/home");
  }
}

}  // namespace
}  // namespace velquist
