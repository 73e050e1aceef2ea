// The program as a desktop user gets it: installed into the user's own prefix, started
// against the stand-in service, with a stand-in tray host on a private session bus.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/program_run.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs a shell command line with `env` in front; its standard output, or nothing on failure.
std::optional<std::string> run_with(const std::map<std::string, std::string>& env,
                                    const std::string& command) {
  std::string line = "env";
  for (const auto& [name, value] : env) line += " '" + name + "=" + value + "'";
  line += " " + command;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The page reports each status event it gets back to the service, so the test sees it, then
// makes a change that brings one.
constexpr const char* kReportingPage = R"(<!doctype html><html><body><script>
const tool = window.__VELQUIST__;
tool.event.listen('status', () => fetch('/page/status', {method: 'POST'}))
    .then(() => tool.core.invoke('dismiss_osc_hint'));
</script></body></html>)";

bool received(const test::StandInService& service, const std::string& method,
              const std::string& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto& request : service.requests()) {
      if (request.method == method && request.path == path) return true;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::optional<json> next_json(test::ChildProcess& child, std::chrono::seconds limit) {
  auto line = child.read_line(limit);
  if (!line) return std::nullopt;
  return json::parse(*line, nullptr, false);
}

TEST(InstalledProgramTest, InstallsIntoTheUsersPrefixThenRunsFromTheTrayToQuit) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  const fs::path home = test::make_temp_dir("installed");
  const fs::path prefix = home / ".local";
  const fs::path runtime = test::private_runtime_dir();
  auto env = test::user_folders(home, runtime);

  ASSERT_TRUE(run_with(env, std::string("'") + VELQUIST_CMAKE_COMMAND + "' --install '" +
                                VELQUIST_BINARY_DIR + "' --prefix '" + prefix.string() + "'"));
  const fs::path program = prefix / "bin/velquist";
  ASSERT_TRUE(fs::exists(program));
  const fs::path entry_path = prefix / "share/applications/jp.tennabrook.velquist.desktop";
  const std::string entry = test::file_contents(entry_path);
  EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velquist;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\n[Desktop Action quit]\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\" --quit\n"), std::string::npos) << entry;
  // desktop-file-validate prints nothing when the entry, its action included, has no error,
  // warning or hint.
  EXPECT_EQ(run_with(env, "desktop-file-validate '" + entry_path.string() + "' 2>&1"), "");
  for (const char* icon : {"16x16/apps/jp.tennabrook.velquist.png",
                           "256x256/apps/jp.tennabrook.velquist.png",
                           "scalable/apps/jp.tennabrook.velquist.svg"}) {
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor" / icon)) << icon;
  }
  EXPECT_EQ(run_with(env, "xdg-mime query default x-scheme-handler/velquist"),
            "jp.tennabrook.velquist.desktop\n");

  // A session bus of its own, so no other test's tray host takes the program's icon.
  test::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus.read_line(10s);
  ASSERT_TRUE(address);
  test::ChildProcess host({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + *address,
                           "/usr/bin/python3",
                           VELQUIST_SOURCE_DIR "/tests/support/programs/tray_host.py"});
  ASSERT_EQ(next_json(host, 10s), (json{{"ready", true}}));

  test::StandInService service;
  service.on("GET", "/desktop/", test::html_reply(kReportingPage));
  service.on("POST", "/page/status", test::Reply::text(204, ""));
  fs::create_directories(home / ".config/jp.tennabrook.velquist");
  std::ofstream(home / ".config/jp.tennabrook.velquist/settings.json")
      << json{{"server_url", service.url()}, {"onboarded", true}}.dump();
  env["DBUS_SESSION_BUS_ADDRESS"] = *address;
  env["VELQUIST_LANG"] = "en";

  test::ProgramRun primary({}, env, program);
  const auto registered = next_json(host, 30s);
  ASSERT_TRUE(registered && registered->contains("registered")) << primary.error_output();
  EXPECT_TRUE(received(service, "GET", "/desktop/", 30s)) << primary.error_output();
  EXPECT_TRUE(received(service, "POST", "/page/status", 30s)) << primary.error_output();

  // A second start hands its link to the running instance, which checks it: with no web link
  // started, it says it ignored the link.
  std::string server = service.url();
  server.replace(server.find("://"), 3, "%3A%2F%2F");
  test::ProgramRun second({"velquist://pair?server=" + server + "&code=AB12"}, env, program);
  EXPECT_EQ(second.wait(20s), 0) << second.error_output();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (primary.error_output().find("接続待ちでないときの接続リンクを無視しました") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(primary.error_output().find("接続待ちでないときの接続リンクを無視しました"),
            std::string::npos)
      << primary.error_output();

  host.write_line("click Quit");
  EXPECT_EQ(next_json(host, 10s), (json{{"clicked", "Quit"}}));
  EXPECT_EQ(primary.wait(20s), 0) << primary.error_output();

  // No system-wide entry names this copy, so its own start kept the user's registration.
  EXPECT_NE(test::file_contents(home / ".config/mimeapps.list")
                .find("\nx-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n"),
            std::string::npos)
      << primary.error_output();
  EXPECT_NE(test::file_contents(prefix / "share/applications/jp.tennabrook.velquist-url.desktop")
                .find("\nExec=\"" + program.string() + "\" %u\n"),
            std::string::npos);
}

}  // namespace
}  // namespace velquist
