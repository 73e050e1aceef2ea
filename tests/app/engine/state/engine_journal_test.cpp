// What the engine writes to the journal, driven the way a service, a page or the user's files
// can drive it: however the texts vary and however long a cause lasts, at most the bound's
// lines in any interval, each one line within the line limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/engine/account/web_handoff.h"
#include "app/engine/capture/vrchat_watcher.h"
#include "base/diagnostic_lines.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_vrchat_log.h"
#include "tests/support/permission_bits_hold.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct JournalLine {
  milliseconds at;  // on the engine's clock
  std::string text;
};

// Runs `steps` actions, `every` apart on the engine's clock, keeping each line with the time
// it was written.
std::vector<JournalLine> journal_of(test::EngineFixture& f, int steps, milliseconds every,
                                    const std::function<void(int)>& action) {
  std::vector<JournalLine> lines;
  for (int i = 0; i < steps; ++i) {
    testing::internal::CaptureStderr();
    action(i);
    std::istringstream written(testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(written, line);) lines.push_back({f.clock.elapsed(), line});
    f.clock.advance(every);
  }
  return lines;
}

void expect_within_the_bound(const std::vector<JournalLine>& lines) {
  for (std::size_t first = 0; first < lines.size(); ++first) {
    std::size_t in_interval = 0;
    for (std::size_t i = first;
         i < lines.size() && lines[i].at - lines[first].at < kLineRepeatInterval; ++i) {
      ++in_interval;
    }
    EXPECT_LE(in_interval, kLinesPerInterval) << "from " << lines[first].text;
  }
  for (const JournalLine& line : lines) {
    EXPECT_LE(line.text.size() + 1, kLineLimit);
    for (const char c : line.text) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "control byte in " << line.text;
    }
    EXPECT_FALSE(line.text.starts_with("FAKE")) << line.text;
  }
}

EngineState paired(const std::string& server) {
  EngineState state;
  state.settings = default_settings();
  state.settings.server_url = server;
  state.settings.token = "tok-1";
  return state;
}

// The page's "open web" asked in a loop while the service answers errors whose bodies forge
// lines, move the terminal and carry broken bytes, each body different.
TEST(EngineJournal, ErrorBodiesWithLineBreaksStayOneLineEachWithinTheBound) {
  test::StandInService service;
  auto served = std::make_shared<std::atomic<int>>(0);
  service.on("POST", "/api/device/web-handoff", [served](const test::RecordedRequest&) {
    static const std::string kBodies[] = {
        "\nFAKE startup-step 0.0 page loaded",
        "\x1b[1A\x1b[2KFAKE\x1b]0;title\x07",
        "ok\rFAKE overwritten",
        std::string("nul\0byte \xff\xfe broken", 18),
        std::string(500, '\n'),
    };
    const int n = ++*served;
    return test::Reply::text(500, kBodies[n % 5] + " " + std::to_string(n));
  });
  test::EngineFixture f(paired(service.url()));
  const auto lines =
      journal_of(f, 300, milliseconds(50), [&](int) { web_handoff(f.engine(), "home"); });
  ASSERT_FALSE(lines.empty());
  expect_within_the_bound(lines);
  // 15 s of calls: the bound's lines in each interval, no more.
  EXPECT_LE(lines.size(), 4 * kLinesPerInterval);
}

// A cause that stays (the only log folder left to another user, something planted where the
// log belongs) is said once, not at every pass of the watcher's second.
TEST(EngineJournal, ALastingLogFaultIsSaidOnceOverAMinuteOfPasses) {
  const struct {
    const char* name;
    std::function<void(const test::FakeVrchatLog&)> plant;
    std::size_t lines = 1;
  } cases[] = {
      {"folder at mode 000",
       [](const test::FakeVrchatLog& log) {
         fs::permissions(log.folder(), fs::perms::none, fs::perm_options::replace);
       }},
      {"FIFO named as the log",
       [](const test::FakeVrchatLog& log) {
         fs::remove(log.file());
         ASSERT_EQ(::mkfifo(log.file().c_str(), 0600), 0);
       }},
      {"dangling link named as the log",
       [](const test::FakeVrchatLog& log) {
         fs::remove(log.file());
         fs::create_symlink(log.folder() / "gone.txt", log.file());
       },
       // A link that leads nowhere is no log at all: passed over without a word.
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineFixture f;
    test::FakeVrchatLog log(test::make_temp_dir("vrchat") / "VRChat");
    VrchatWatcher watcher(
        f.shared(), [&] { return std::vector<VrchatLogFolderCandidate>{{log.folder()}}; },
        [] { return std::vector<std::string>{}; });
    c.plant(log);
    std::vector<JournalLine> lines;
    {
      // As root, the missing read right counts only without the override.
      const test::PermissionBitsHold permission_bits;
      ASSERT_TRUE(permission_bits.holding());
      lines = journal_of(f, 60, seconds(1), [&](int) { watcher.run_pass(); });
    }
    fs::permissions(log.folder(), fs::perms::owner_all, fs::perm_options::replace);
    expect_within_the_bound(lines);
    ASSERT_EQ(lines.size(), c.lines);
    if (!lines.empty()) {
      EXPECT_TRUE(lines[0].text.starts_with("ログを読めませんでした: ")) << lines[0].text;
    }
  }
}

}  // namespace
}  // namespace velquist
