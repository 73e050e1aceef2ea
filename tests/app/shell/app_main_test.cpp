// The program's command line as a terminal user meets it: no display is needed to ask it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/product.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "--help" and "--version" print and end before the election: the runtime folder, where a
// running tool would be found and handed the arguments, stays untouched.
TEST(AppMain, HelpAndVersionPrintAndEndWithoutDisplayOrElection) {
  const std::string version = std::string("velquist ") + kProductVersion + "\n";
  const struct {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"--minimized", "--version"}, false},
      {{"--version", "--help"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const fs::path runtime = test::private_runtime_dir();
    auto env = test::user_folders(test::make_temp_dir("user"), runtime);
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    test::ProgramRun run(c.args, env);
    EXPECT_EQ(run.wait(60s), 0) << run.error_output();
    if (c.help) {
      const std::string usage = run.output();
      EXPECT_TRUE(usage.starts_with("Usage: velquist ")) << usage;
      for (const char* part : {"--minimized", "--quit", "velquist://", "--version"}) {
        EXPECT_TRUE(usage.contains(part)) << part;
      }
    } else {
      EXPECT_EQ(run.output(), version);
    }
    EXPECT_EQ(run.error_output(), "");
    EXPECT_TRUE(fs::is_empty(runtime));
  }
}

}  // namespace
}  // namespace velquist
