#include "app/engine/posting/staged_retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/capture/capture_job.h"
#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/moment_refresh.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/status.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/network_faults.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::msg;
using Toasts = std::vector<std::pair<std::string, std::string>>;

// The fake clock's service day and time (2026-01-01 09:00 in UTC+9).
constexpr const char* kDay = "2026-01-01";
constexpr std::uint64_t kWall = 1'767'225'600'000;
const CaptureTarget kTarget{kDay, "09", SlotKind::Hourly, kWall + 900'000, kWall + 600'000};

// A moment that leaves the clip's slot open and arms nothing.
const std::string kMoment =
    R"({"day":"2026-01-01","now":{"slot":"now","kind":"now","state":"waiting","posted":false},)"
    R"("posted_slots":[]})";
const std::string kMe = R"({"user":{"id":"u1","display_name":"N","is_guest":false}})";

EngineState recording_with_vrchat() {
  EngineState state;
  state.settings = default_settings();  // auto_post on
  state.vrchat_running = true;
  state.capture.value = CaptureState::Recording{kTarget};
  return state;
}

// An engine paired to the stand-in service, recording a clip for an open slot; its capture
// writes the clip's files as the real one does.
class StagedRetryBench : public test::FaultBench {
 public:
  explicit StagedRetryBench(bool auto_post = true) : FaultBench(recording_with_vrchat()) {
    engine().lock_state()->settings.auto_post = auto_post;
    fixture.capture = [](const fs::path& folder, std::string_view base, std::uint16_t,
                         SelfieOption) -> Result<CaptureOutput> {
      const fs::path stem = folder / std::string(base);
      CaptureOutput out{fs::path(stem.string() + ".mp4"), fs::path(stem.string() + ".jpg")};
      fs::create_directories(folder);
      test::write_bytes(out.video, {1, 2, 3});
      test::write_bytes(out.poster, test::make_png({.rows = {200, 10, 10}}));
      return out;
    };
    answer_normally();
  }

  // The service as it works: the moment, the account, clips accepted.
  void answer_normally(test::Reply post = test::Reply::json("{}", 201)) {
    service.on("GET", "/api/moment", test::Reply::json(kMoment));
    service.on("GET", "/api/me", test::Reply::json(kMe));
    service.on("POST", "/api/clips", std::move(post));
  }
  // The whole service fails with `fault`.
  void go_down(Fault fault) {
    inject(fault, "GET", "/api/moment", kMoment);
    inject(fault, "GET", "/api/me", kMe);
    inject(fault, "POST", "/api/clips", "{}", 201);
  }
  void come_back(test::Reply post = test::Reply::json("{}", 201)) {
    recover();
    answer_normally(std::move(post));
  }

  // Records the clip (posting it, when `auto_post` is on) and runs what that started.
  void record() {
    capture_session(engine(), CaptureSessionMode::RecordNow);
    fixture.runtime.run_all();
  }
  void refresh() {
    refresh_moment(engine());
    fixture.runtime.run_all();
  }

  std::size_t posts() const { return service.request_count("/api/clips", "POST"); }
  bool clip_waits() { return std::holds_alternative<CaptureState::Ready>(state().capture.value); }
  std::optional<std::string> shown_error() { return status_snapshot(engine()).error; }
  Toasts toasts() const { return fixture.shell.toasts(); }
};

TEST(StagedRetry, AClipWhoseAutomaticPostFailedIsPostedOnceWhenTheServiceAnswersAgain) {
  const struct {
    Fault fault;
    const char* contact;
    std::function<void(Engine&)> answer;  // the first reply of the service that comes back
  } cases[] = {
      {Fault::Unreachable, "moment", refresh_moment},
      {Fault::ServerError, "moment", refresh_moment},
      {Fault::Silent, "moment", refresh_moment},
      {Fault::Unreachable, "account", refresh_me},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(test::kFaultCases[static_cast<int>(c.fault)].name) + ", " + c.contact);
    StagedRetryBench b;
    b.go_down(c.fault);
    b.record();  // the post fails, and so does the moment refresh after it
    EXPECT_TRUE(b.clip_waits());
    EXPECT_THAT(b.shown_error().value_or(""), test::shown_error(c.fault));
    EXPECT_TRUE(b.toasts().empty());

    b.come_back();
    const std::size_t posts = b.posts();
    c.answer(b.engine());
    b.fixture.runtime.run_all();
    EXPECT_EQ(b.posts(), posts + 1);
    EXPECT_FALSE(b.clip_waits());
    EXPECT_EQ(b.toasts(), (Toasts{{msg(23), msg(25)}}));

    // Later answers find nothing left to post.
    b.refresh();
    refresh_me(b.engine());
    b.fixture.runtime.run_all();
    EXPECT_EQ(b.posts(), posts + 1);
  }
}

// The service answers the moment again but still fails the post: the one retry goes out once
// whatever number of answers asked for it, the person is told, and the page keeps the reason.
TEST(StagedRetry, ARetryThatFailsAgainIsToldOnceAndNotSentAgain) {
  StagedRetryBench b;
  b.go_down(Fault::Unreachable);
  b.record();
  b.come_back(test::Reply::text(503, "busy"));
  const std::size_t posts = b.posts();
  refresh_moment(b.engine());
  refresh_moment(b.engine());  // two answers before the retry runs
  b.fixture.runtime.run_all();
  EXPECT_EQ(b.posts(), posts + 1);
  const std::string fault = msg(68, {"503 Service Unavailable", "busy"});
  EXPECT_EQ(b.toasts(), (Toasts{{msg(78), fault}}));

  b.refresh();  // clears the status's error, but not the clip's reason
  EXPECT_EQ(b.posts(), posts + 1);
  EXPECT_TRUE(b.clip_waits());
  EXPECT_FALSE(b.state().of_account.error);
  EXPECT_EQ(b.shown_error(), msg(61, {fault}));
  EXPECT_EQ(b.toasts().size(), 1u);
}

// The person moves to another account while the retry is under way: its answer is not theirs
// and settles nothing, yet the clip's one retry is spent.
TEST(StagedRetry, ARetryWhoseAnswerIsDroppedIsNotSentAgain) {
  StagedRetryBench b;
  b.go_down(Fault::Unreachable);
  b.record();
  b.come_back();
  b.service.on("POST", "/api/clips", [&](const test::RecordedRequest&) {
    replace_account_state(*b.engine().lock_state());
    return test::Reply::text(503, "busy");
  });
  b.refresh();
  EXPECT_EQ(b.posts(), 1u);
  EXPECT_TRUE(b.clip_waits());
  b.refresh();
  refresh_me(b.engine());
  b.fixture.runtime.run_all();
  EXPECT_EQ(b.posts(), 1u);
}

TEST(StagedRetry, ALastingRefusalIsToldOnceAndNotRetried) {
  const struct {
    const char* name;
    test::Reply reply;
    bool stays;
    std::string reason;  // the toast's body; the status's while the clip stays
  } cases[] = {
      {"already posted", test::Reply::json(R"({"error":"already_posted"})", 409), false, msg(57)},
      {"slot closed", test::Reply::json(R"({"error":"slot_closed"})", 409), false, msg(58)},
      {"not started", test::Reply::json(R"({"error":"not_started"})", 409), true, msg(59)},
      {"too large", test::Reply::text(413, "big"), true, msg(68, {"413 Payload Too Large", "big"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagedRetryBench b;
    b.engine().lock_state()->settings.xsoverlay = true;
    b.answer_normally(c.reply);
    b.record();  // posted at once; the moment refresh after it succeeds
    b.refresh();
    refresh_me(b.engine());
    b.fixture.runtime.run_all();

    EXPECT_EQ(b.posts(), 1u);
    EXPECT_EQ(b.toasts(), (Toasts{{msg(78), c.reason}}));
    // The same words reach the overlay in VR, once.
    const auto overlay = b.fixture.xsoverlay.receive();
    ASSERT_TRUE(overlay);
    const nlohmann::json shown = nlohmann::json::parse(overlay->bytes);
    EXPECT_EQ(shown["title"], msg(78));
    EXPECT_EQ(shown["content"], c.reason);
    EXPECT_FALSE(b.fixture.xsoverlay.receive(std::chrono::milliseconds(0)));
    EXPECT_EQ(b.clip_waits(), c.stays);
    if (c.stays) {
      EXPECT_FALSE(b.state().of_account.error);
      EXPECT_THAT(b.shown_error().value_or(""), ::testing::StartsWith(c.reason));
    }
  }
}

TEST(StagedRetry, ASlotThatClosesWhileTheClipWaitsIsToldOnceAndNothingIsPosted) {
  StagedRetryBench b;
  b.go_down(Fault::Unreachable);
  b.record();
  const fs::path video = std::get<CaptureState::Ready>(b.state().capture.value).clip.video;
  b.fixture.clock.set_wall_ms(*kTarget.deadline);
  b.come_back();
  b.refresh();
  EXPECT_EQ(b.posts(), 0u);
  EXPECT_FALSE(b.clip_waits());
  EXPECT_FALSE(fs::exists(video));
  EXPECT_EQ(b.toasts(), (Toasts{{msg(78), msg(3)}}));
}

// A post from the page is answered on the page: not retried, no notification, and its reason
// stays there while the clip waits.
TEST(StagedRetry, APostFromThePageIsNotRetriedAndKeepsItsReason) {
  StagedRetryBench b(false);
  b.record();
  const Toasts ready_toast = b.toasts();
  b.go_down(Fault::Unreachable);
  post_ready_clip(b.engine());
  b.fixture.runtime.run_all();
  b.come_back();
  b.refresh();
  EXPECT_EQ(b.posts(), 0u);
  EXPECT_TRUE(b.clip_waits());
  EXPECT_THAT(b.shown_error().value_or(""), test::shown_error(Fault::Unreachable, msg(69)));
  EXPECT_EQ(b.toasts(), ready_toast);
}

}  // namespace
}  // namespace velquist
