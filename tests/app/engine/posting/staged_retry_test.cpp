#include "app/engine/posting/staged_retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/moment_refresh.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/status.h"
#include "tests/support/network_faults.h"
#include "tests/support/staged_clip_bench.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::msg;
using Toasts = std::vector<std::pair<std::string, std::string>>;

const CaptureTarget& kTarget = test::kStagedTarget;

// A moment that leaves the clip's slot open and arms nothing.
const std::string kMoment =
    R"({"day":"2026-01-01","now":{"slot":"now","kind":"now","state":"waiting","posted":false},)"
    R"("posted_slots":[]})";
const std::string kMe = R"({"user":{"id":"u1","display_name":"N","is_guest":false}})";

// The staged clip's engine, with the service answering as it works until a test says not.
class StagedRetryBench : public test::StagedClipBench {
 public:
  explicit StagedRetryBench(bool auto_post = true) : StagedClipBench(auto_post) {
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
    b.fixture.clock.advance(kFirstRetryPause);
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

// The service answers the moment again but still fails the post: one post goes however many
// answers ask for it, and each failure that passes waits twice as long as the one before,
// while the person hears nothing yet and the page keeps the reason.
TEST(StagedRetry, ARetryThatFailsAgainWaitsLongerAndIsNotToldYet) {
  StagedRetryBench b;
  b.go_down(Fault::Unreachable);
  b.record();
  b.come_back(test::Reply::text(503, "busy"));
  b.fixture.clock.advance(kFirstRetryPause);
  refresh_moment(b.engine());
  refresh_moment(b.engine());  // two answers before the retry runs
  b.fixture.runtime.run_all();
  EXPECT_EQ(b.posts(), 1u);

  b.fixture.clock.advance(kFirstRetryPause);
  b.refresh();  // the second wait is twice the first
  EXPECT_EQ(b.posts(), 1u);
  b.fixture.clock.advance(kFirstRetryPause);
  b.refresh();
  EXPECT_EQ(b.posts(), 2u);

  const std::string fault = msg(68, {"503 Service Unavailable", "busy"});
  EXPECT_TRUE(b.toasts().empty());
  EXPECT_TRUE(b.clip_waits());
  EXPECT_FALSE(b.state().of_account.error);
  EXPECT_EQ(b.shown_error(), msg(61, {fault}));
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
  b.fixture.clock.advance(kFirstRetryPause);
  b.refresh();
  EXPECT_EQ(b.posts(), 1u);
  EXPECT_TRUE(b.clip_waits());
  b.fixture.clock.advance(kLongestRetryPause);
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
