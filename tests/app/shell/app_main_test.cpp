// The program's command line as a terminal user meets it: no display is needed to ask it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/product.h"
#include "platform/desktop/single_instance.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Options are answered without a display and before the election, so a running tool is
// handed none of them: "--help", "--version" and their short forms print and end; an option
// the tool does not know is refused with the usage.
TEST(AppMain, OptionsAreAnsweredWithoutDisplayAndLeaveARunningToolAlone) {
  const fs::path runtime = test::private_runtime_dir();
  auto env = test::user_folders(test::make_temp_dir("user"), runtime);
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  const fs::path instance = runtime / kProductIdentifier;
  ASSERT_TRUE(ensure_private_dir(instance));
  auto running = become_primary(instance);
  ASSERT_TRUE(running && *running);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SecondStart> handed;
  (*running)->listen([&](SecondStart start, HandOverReceipt receipt) {
    if (!receipt.take()) return;
    std::lock_guard lock(mutex);
    handed.push_back(std::move(start));
    changed.notify_all();
  });

  const std::string version = std::string("velquist ") + kProductVersion + "\n";
  enum Answer { usage, version_line, refusal };
  const struct {
    std::vector<std::string> args;
    Answer answer;
    std::string shown = "";  // the refused option as the line shows it, when not as given
  } cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"--version"}, version_line},
      {{"-V"}, version_line},
      {{"--minimized", "--version"}, version_line},
      {{"--version", "--help"}, usage},
      {{"--bogus"}, refusal},
      {{"velquist://pair?code=AB12", "-x"}, refusal},
      {{"--bogus\nvelquist: forged line\x1b[31m\r"}, refusal,
       "--bogus\\nvelquist: forged line\\x1B[31m\\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    test::ProgramRun run(c.args, env);
    const std::optional<int> status = run.wait(60s);
    const std::string out = run.output();
    const std::string err = run.error_output();
    switch (c.answer) {
      case usage:
        EXPECT_EQ(status, 0) << err;
        EXPECT_TRUE(out.starts_with("Usage: velquist ")) << out;
        for (const char* part : {"--minimized", "--quit", "velquist://", "--version"}) {
          EXPECT_TRUE(out.contains(part)) << part;
        }
        EXPECT_EQ(err, "");
        break;
      case version_line:
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(out, version);
        EXPECT_EQ(err, "");
        break;
      case refusal:
        EXPECT_EQ(status, 2) << err;
        EXPECT_EQ(out, "");
        EXPECT_TRUE(err.starts_with("velquist: unknown option '" +
                                    (c.shown.empty() ? c.args.back() : c.shown) +
                                    "'\nUsage: velquist "))
            << err;
        break;
    }
  }

  // A start handed over now is the first the running tool has seen.
  const SecondStart marker{{"velquist", "velquist://marker"}, "/", ""};
  auto after = become_primary_or_hand_over(instance, marker, 10s);
  ASSERT_TRUE(after && !*after);
  std::unique_lock lock(mutex);
  changed.wait_for(lock, 10s, [&] { return !handed.empty(); });
  EXPECT_EQ(handed, std::vector<SecondStart>{marker});
}

}  // namespace
}  // namespace velquist
