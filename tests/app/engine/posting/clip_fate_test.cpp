// What becomes of a staged clip, told from where the person meets it: the POSTs the stand-in
// service received (and where), the notifications, the capture, the files in the clips folder
// and the status text, whatever order the service's answers and the person's actions come in.
#include "app/engine/posting/clip_fate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/posting/refresh_me.h"
#include "app/engine/schedule/moment_refresh.h"
#include "app/engine/state/status.h"
#include "app/shell/commands/command_handlers.h"
#include "tests/support/command_runner.h"
#include "tests/support/network_faults.h"
#include "tests/support/staged_clip_bench.h"
#include "tests/support/test_texts.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using test::msg;
using test::Reply;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using Toasts = std::vector<std::pair<std::string, std::string>>;
using Text = ::testing::Matcher<const std::string&>;
using Notices = ::testing::Matcher<const Toasts&>;

constexpr auto kTick = std::chrono::seconds(60);

std::string moment(bool slot_posted) {
  return std::string(R"({"day":"2026-01-01","now":{"slot":"now","kind":"now","state":"waiting",)") +
         R"("posted":false},"posted_slots":[)" + (slot_posted ? R"("09")" : "") + "]}";
}
const std::string kMe = R"({"user":{"id":"u1","display_name":"N","is_guest":false}})";

// The staged clip's engine; `elsewhere` is another host a redirect can name.
class FateBench : public test::StagedClipBench {
 public:
  FateBench() {
    slot_posted(false);
    service.on("GET", "/api/me", Reply::json(kMe));
    // Any request the tool sent on after a redirect would land here and be counted.
    service.on("POST", "/elsewhere", Reply::text(200, "<html>moved</html>"));
    service.on("GET", "/elsewhere", Reply::text(200, "<html>moved</html>"));
    elsewhere.on("POST", "/api/clips", Reply::json("{}", 201));
  }

  void slot_posted(bool posted) { service.on("GET", "/api/moment", Reply::json(moment(posted))); }
  void clips_answer(std::vector<Reply> replies) {
    service.on("POST", "/api/clips", std::move(replies));
  }

  // A minute later, the tick loop's moment refresh.
  void tick() {
    fixture.clock.advance(kTick);
    refresh_moment(engine());
    fixture.runtime.run_all();
  }
  // The window is opened a minute later: the account refresh.
  void open_window() {
    fixture.clock.advance(kTick);
    refresh_me(engine());
    fixture.runtime.run_all();
  }
  void pass_deadline() { fixture.clock.set_wall_ms(*test::kStagedTarget.deadline); }

  std::string capture() {
    const CaptureState capture = state().capture;
    if (std::holds_alternative<CaptureState::Ready>(capture.value)) return "ready";
    if (std::holds_alternative<CaptureState::Armed>(capture.value)) return "armed";
    if (std::holds_alternative<CaptureState::Recording>(capture.value)) return "recording";
    return "idle";
  }
  // The clips folder's files, the clip's time stamp left out of their names.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    const fs::path& dir = fixture.paths().clips_dir;
    if (!fs::exists(dir)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), dir).generic_string();
      out.push_back(std::regex_replace(name, std::regex("clip-[0-9]+"), "clip"));
    }
    std::ranges::sort(out);
    return out;
  }
  // The status line the page shows: the error, else the message.
  std::string status() {
    const StatusSnapshot shown = status_snapshot(engine());
    return shown.error.value_or(shown.message.value_or(""));
  }

  test::StandInService elsewhere;
  // The page's command while a post is held, and its answer.
  std::string answer;
};

// A post held at the service while the page calls `command`: the post then succeeds.
std::function<void(FateBench&)> during_held_post(
    Result<CommandOutput> (*command)(const EnginePtr&)) {
  return [command](FateBench& b) {
    b.service.on("POST", "/api/clips", [&b, command](const test::RecordedRequest&) {
      const Result<CommandOutput> result = command(b.fixture.shared());
      b.answer = result ? std::string("ok") : result.error().full_text();
      return Reply::json("{}", 201);
    });
    b.record();
  };
}

struct Row {
  std::string name;
  std::function<void(FateBench&)> play;
  std::size_t posts;  // POST "/api/clips" at the service
  Notices notices;
  std::string capture;
  std::vector<std::string> files;
  Text status;
  std::string answer = {};  // the page's command during a held post
};

const std::vector<std::string> kStaged = {"clip.jpg", "clip.mp4"};
const std::vector<std::string> kPosted = {"last/last.mp4"};
const std::vector<std::string> kNone = {};

TEST(ClipFate, WhatThePersonIsToldIsWhatHappenedToTheClip) {
  ScopedUiLanguage english(UiLanguage::En);
  const Notices posted = ElementsAre(Pair(msg(23), msg(25)));
  const Notices lost = ElementsAre(Pair(msg(78), msg(3)));
  const std::string busy_503 = msg(68, {"503 Service Unavailable", "busy"});
  const Text discarded = msg(3);

  std::vector<Row> rows = {
      {"answer lost, then the slot is listed as posted",
       [](FateBench& b) {
         b.clips_answer({Reply::never_answer()});
         b.slot_posted(true);
         b.record();
       },
       1, posted, "idle", kPosted, msg(25)},
      {"answer lost, then the retry is told already posted",
       [](FateBench& b) {
         b.clips_answer({Reply::never_answer(), Reply::json(R"({"error":"already_posted"})", 409)});
         b.record();
         b.open_window();
       },
       2, posted, "idle", kPosted, msg(25)},
      {"the clip never left, and the slot is listed as posted",
       [](FateBench& b) {
         b.inject(test::Fault::Unreachable, "POST", "/api/clips", "{}", 201);
         b.record();
         b.recover();
         b.slot_posted(true);
         b.tick();
       },
       0, lost, "idle", kNone, discarded},
      {"503, 503, then 200 on the uploads path alone",
       [](FateBench& b) {
         b.clips_answer(
             {Reply::text(503, "busy"), Reply::text(503, "busy"), Reply::json("{}", 201)});
         b.record();
         b.tick();
         b.tick();
       },
       3, posted, "idle", kPosted, msg(25)},
      {"the retry fails again, then the slot closes",
       [](FateBench& b) {
         b.clips_answer({Reply::text(503, "busy")});
         b.record();
         b.tick();
         b.pass_deadline();
         b.tick();
       },
       2, lost, "idle", kNone, discarded},
      {"409 not started, then the slot closes",
       [](FateBench& b) {
         b.clips_answer({Reply::json(R"({"error":"not_started"})", 409)});
         b.record();
         b.pass_deadline();
         b.tick();
       },
       1, ElementsAre(Pair(msg(78), msg(59))), "idle", kNone, discarded},
      {"413, then the slot closes",
       [](FateBench& b) {
         b.clips_answer({Reply::text(413, "big")});
         b.record();
         b.pass_deadline();
         b.tick();
       },
       1, ElementsAre(Pair(msg(78), msg(68, {"413 Payload Too Large", "big"}))), "idle", kNone,
       discarded},
      {"retake during a held post", during_held_post(retake_capture_command), 1, posted, "idle",
       kPosted, msg(25), msg(79)},
      {"cancel during a held post", during_held_post(cancel_capture_command), 1, posted, "idle",
       kPosted, msg(25), msg(79)},
      {"dismiss the last clip during a held post", during_held_post(dismiss_last_clip_command), 1,
       posted, "idle", kPosted, msg(25), msg(79)},
      {"auto_post turned off while the clip waits",
       [](FateBench& b) {
         b.clips_answer({Reply::text(503, "busy"), Reply::json("{}", 201)});
         b.record();
         b.engine().lock_state()->settings.auto_post = false;
         b.tick();
         b.open_window();
       },
       1, IsEmpty(), "ready", kStaged, msg(61, {busy_503})},
      {"the account refresh after the slot ended",
       [](FateBench& b) {
         b.clips_answer({Reply::text(503, "busy"), Reply::json("{}", 201)});
         b.record();
         b.pass_deadline();
         b.open_window();
         b.tick();
       },
       1, lost, "idle", kNone, discarded},
      // The account goes while the clip waits for its retry: it will never be posted now.
      {"a sign-out while the clip waits",
       [](FateBench& b) {
         b.clips_answer({Reply::text(503, "busy")});
         b.record();
         EXPECT_TRUE(test::CommandRunner(b.fixture).call("sign_out").ok);
       },
       1, ElementsAre(Pair(msg(78), msg(82))), "idle", kStaged, msg(36)},
      {"another server while the clip waits",
       [](FateBench& b) {
         b.clips_answer({Reply::text(503, "busy")});
         b.record();
         EXPECT_TRUE(test::CommandRunner(b.fixture)
                         .call("set_server_url", {{"url", "http://127.0.0.1:9"}})
                         .ok);
       },
       1, ElementsAre(Pair(msg(78), msg(82))), "idle", kStaged, ""},
  };
  // A redirect to the same host or another: never followed, the clip kept, the person told
  // where the service pointed.
  for (const int code : {302, 303, 307, 308}) {
    for (const bool same_host : {true, false}) {
      rows.push_back(
          {std::to_string(code) + (same_host ? " to the same host" : " to another host"),
           [code, same_host](FateBench& b) {
             // "localhost" names another host than the service's 127.0.0.1.
             const std::string target =
                 same_host
                     ? "/elsewhere"
                     : "http://localhost:" + std::to_string(b.elsewhere.port()) + "/api/clips";
             b.clips_answer(
                 {Reply::text(code, "<html>moved</html>").with_header("Location", target)});
             b.record();
             b.tick();
             EXPECT_EQ(b.service.request_count("/elsewhere"), 0u);
             EXPECT_TRUE(b.elsewhere.requests().empty());
           },
           1,
           ElementsAre(Pair(msg(78), AllOf(HasSubstr(std::to_string(code)),
                                           HasSubstr(same_host ? "/elsewhere" : "localhost")))),
           "ready", kStaged,
           AllOf(HasSubstr(std::to_string(code)), HasSubstr("Location: http://"),
                 HasSubstr(same_host ? "127.0.0.1" : "localhost"))});
    }
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FateBench b;
    row.play(b);
    EXPECT_EQ(b.service.request_count("/api/clips", "POST"), row.posts);
    EXPECT_THAT(b.fixture.shell.toasts(), row.notices);
    EXPECT_EQ(b.capture(), row.capture);
    EXPECT_EQ(b.files(), row.files);
    EXPECT_THAT(b.status(), row.status);
    EXPECT_EQ(b.answer, row.answer);
  }
}

}  // namespace
}  // namespace velquist
