// The program as a desktop user gets it: installed into the user's own prefix, started
// against the stand-in service, with a stand-in tray host on a private session bus.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/gui_wait.h"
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

// The user's folders in `env` as arguments of env(1), with the bus at `address`.
std::vector<std::string> env_command(std::map<std::string, std::string> env,
                                     const std::string& address,
                                     const std::vector<std::string>& command) {
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  std::vector<std::string> argv{"/usr/bin/env"};
  for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// The keyring's folders: the user's, but a runtime folder of its own, where its control socket
// is apart from any other keyring the test starts.
std::map<std::string, std::string> keyring_env(std::map<std::string, std::string> env) {
  env["XDG_RUNTIME_DIR"] = test::private_runtime_dir().string();
  return env;
}

// A session bus of its own with an unlocked keyring and the stand-in tray host, so no other
// test's host takes the program's icon. The host takes the first item that registers only.
// The keyring is there before the program starts: asked for on a bus without one, the bus
// starts one on demand, which on a busy machine answers later than the program waits.
struct TrayBus {
  explicit TrayBus(const std::map<std::string, std::string>& env)
      : bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}),
        address(bus.read_line(test::kGuiPatience).value_or("")),
        keyring(env_command(keyring_env(env), address,
                            {"/bin/sh", "-c",
                             "echo test-keyring-password | exec gnome-keyring-daemon "
                             "--foreground --unlock --components=secrets"})),
        keyring_answers(run_with({{"DBUS_SESSION_BUS_ADDRESS", address}},
                                 "gdbus wait --session --timeout " +
                                     std::to_string(test::kGuiPatience.count()) +
                                     " org.freedesktop.secrets")
                            .has_value()),
        host(env_command(env, address,
                         {"/usr/bin/python3",
                          VELQUIST_SOURCE_DIR "/tests/support/programs/tray_host.py"})) {}
  test::ChildProcess bus;
  std::string address;
  test::ChildProcess keyring;
  bool keyring_answers;
  test::ChildProcess host;
};

// The velquist:// handlers the desktop would use, by GLib (which hides an entry whose TryExec
// names no program) and by xdg-utils on a desktop it does not know, each named with the
// program its entry starts. An entry that no longer exists names none.
std::vector<std::string> link_handler_programs(const std::map<std::string, std::string>& env) {
  const auto gio = run_with(env, "gio mime x-scheme-handler/velquist");
  const auto xdg =
      run_with(env, "env -u XDG_CURRENT_DESKTOP xdg-mime query default x-scheme-handler/velquist");
  const std::string lists = gio.value_or("") + " " + xdg.value_or("");
  std::vector<std::string> programs;
  for (std::size_t end = lists.find(".desktop"); end != std::string::npos;
       end = lists.find(".desktop", end + 1)) {
    const std::size_t start = lists.find_last_of(" \t\n\"“", end) + 1;
    const std::string id = lists.substr(start, end + 8 - start);
    const fs::path entry = fs::path(env.at("XDG_DATA_HOME")) / "applications" / id;
    if (!fs::exists(entry)) continue;
    const std::string text = test::file_contents(entry);
    const std::size_t exec = text.find("\nExec=") + 6;
    std::string program = text.substr(exec, text.find_first_of(" \n", exec) - exec);
    std::erase(program, '"');
    programs.push_back(id + " starts " + program);
  }
  return programs;
}

// Each handler's program exists.
void expect_no_missing_handler(const std::map<std::string, std::string>& env) {
  for (const std::string& handler : link_handler_programs(env)) {
    EXPECT_TRUE(fs::exists(handler.substr(handler.find(" starts ") + 8))) << handler;
  }
}

TEST(InstalledProgramTest, InstallsIntoTheUsersPrefixThenRunsFromTheTrayToQuit) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  const fs::path home = test::make_temp_dir("installed");
  const fs::path prefix = home / ".local";
  const fs::path runtime = test::private_runtime_dir();
  auto env = test::user_folders(home, runtime);
  // The user's handler list kept in a dotfiles folder, linked into place, private.
  const fs::path list = fs::path(env.at("XDG_CONFIG_HOME")) / "mimeapps.list";
  const fs::path dotfiles = home / "dotfiles/mimeapps.list";
  const std::string own_list =
      "[Default Applications]\nx-scheme-handler/https=firefox-esr.desktop\n";
  fs::create_directories(dotfiles.parent_path());
  fs::create_directories(list.parent_path());
  std::ofstream(dotfiles) << own_list;
  fs::permissions(dotfiles, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::create_symlink(fs::relative(dotfiles, list.parent_path()), list);
  const auto expect_list_kept = [&](const std::string& text) {
    EXPECT_TRUE(fs::is_symlink(list));
    EXPECT_EQ(test::file_contents(dotfiles), text);
    EXPECT_EQ(fs::status(dotfiles).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  };

  ASSERT_TRUE(run_with(env, std::string("'") + VELQUIST_CMAKE_COMMAND + "' --install '" +
                                VELQUIST_BINARY_DIR + "' --prefix '" + prefix.string() + "'"));
  const fs::path program = prefix / "bin/velquist";
  ASSERT_TRUE(fs::exists(program));
  const fs::path entry_path = prefix / "share/applications/jp.tennabrook.velquist.desktop";
  const std::string entry = test::file_contents(entry_path);
  // Unquoted: xdg-open on a desktop it does not know keeps the quotes of a quoted program.
  EXPECT_NE(entry.find("\nExec=" + program.string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velquist;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\n[Desktop Action quit]\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=" + program.string() + " --quit\n"), std::string::npos) << entry;
  const std::string manifest = test::file_contents(fs::path(VELQUIST_BINARY_DIR) / "install_manifest.txt");
  EXPECT_NE(manifest.find(entry_path.string() + "\n"), std::string::npos) << manifest;
  // desktop-file-validate prints nothing when the entry, its action included, has no error,
  // warning or hint.
  EXPECT_EQ(run_with(env, "desktop-file-validate '" + entry_path.string() + "' 2>&1"), "");
  for (const char* icon : {"16x16/apps/jp.tennabrook.velquist.png",
                           "256x256/apps/jp.tennabrook.velquist.png",
                           "scalable/apps/jp.tennabrook.velquist.svg"}) {
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor" / icon)) << icon;
  }
  // The install leaves the handler line to the program, the one writer of the user's list.
  expect_list_kept(own_list);

  TrayBus tray(env);
  ASSERT_FALSE(tray.address.empty());
  ASSERT_TRUE(tray.keyring_answers);
  test::ChildProcess& host = tray.host;
  ASSERT_EQ(next_json(host, test::kGuiPatience), (json{{"ready", true}}));

  test::StandInService service;
  service.on("GET", "/desktop/", test::html_reply(kReportingPage));
  service.on("POST", "/page/status", test::Reply::text(204, ""));
  fs::create_directories(home / ".config/jp.tennabrook.velquist");
  std::ofstream(home / ".config/jp.tennabrook.velquist/settings.json")
      << json{{"server_url", service.url()}, {"onboarded", true}}.dump();
  env["DBUS_SESSION_BUS_ADDRESS"] = tray.address;
  env["VELQUIST_LANG"] = "en";

  test::ProgramRun primary({}, env, program);
  const auto registered = next_json(host, test::kGuiPatience);
  ASSERT_TRUE(registered && registered->contains("registered")) << primary.error_output();
  // Its first run made its entry the user's handler, through the link.
  expect_list_kept(
      "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist.desktop\n"
      "x-scheme-handler/https=firefox-esr.desktop\n");
  EXPECT_EQ(run_with(env, "xdg-mime query default x-scheme-handler/velquist"),
            "jp.tennabrook.velquist.desktop\n");
  // The page's load and its first status wait as long as any window test on a loaded machine.
  EXPECT_TRUE(received(service, "GET", "/desktop/", test::kGuiPatience))
      << primary.error_output();
  EXPECT_TRUE(received(service, "POST", "/page/status", test::kGuiPatience))
      << primary.error_output();

  // A link opened by xdg-open on a desktop it does not know starts the program's own entry,
  // whose second start hands the link to the running instance, which checks it: with no web
  // link started, it says it ignored the link.
  std::string server = service.url();
  server.replace(server.find("://"), 3, "%3A%2F%2F");
  EXPECT_TRUE(run_with(env, "env -u XDG_CURRENT_DESKTOP xdg-open 'velquist://pair?server=" +
                                server + "&code=AB12'"))
      << primary.error_output();
  const auto deadline = std::chrono::steady_clock::now() + test::kGuiPatience;
  while (primary.error_output().find("接続待ちでないときの接続リンクを無視しました") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(primary.error_output().find("接続待ちでないときの接続リンクを無視しました"),
            std::string::npos)
      << primary.error_output();

  host.write_line("click Quit");
  EXPECT_EQ(next_json(host, test::kGuiPatience), (json{{"clicked", "Quit"}}));
  EXPECT_EQ(primary.wait(test::kGuiPatience), 0) << primary.error_output();

  // The install's own entry hands the links to this copy, so its start wrote no entry of its
  // own, and the removal by the install's manifest, as the README says, leaves no handler
  // naming the removed program.
  EXPECT_FALSE(fs::exists(prefix / "share/applications/jp.tennabrook.velquist-url.desktop"));
  const auto installed_handlers = link_handler_programs(env);
  EXPECT_FALSE(installed_handlers.empty());
  for (const std::string& handler : installed_handlers) {
    EXPECT_EQ(handler, "jp.tennabrook.velquist.desktop starts " + program.string());
  }
  std::istringstream listed(manifest);
  for (std::string line; std::getline(listed, line);) fs::remove(line);
  EXPECT_FALSE(fs::exists(program));
  EXPECT_FALSE(fs::exists(entry_path));
  expect_no_missing_handler(env);

  // A copy started from elsewhere takes the links over.
  TrayBus other_tray(env);
  ASSERT_FALSE(other_tray.address.empty());
  ASSERT_TRUE(other_tray.keyring_answers);
  test::ChildProcess& other_host = other_tray.host;
  ASSERT_EQ(next_json(other_host, test::kGuiPatience), (json{{"ready", true}}));
  env["DBUS_SESSION_BUS_ADDRESS"] = other_tray.address;
  const fs::path elsewhere = home / "elsewhere/velquist";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(test::ProgramRun::built_program(), elsewhere);
  test::ProgramRun other({}, env, elsewhere);
  const auto other_registered = next_json(other_host, test::kGuiPatience);
  ASSERT_TRUE(other_registered && other_registered->contains("registered"))
      << other.error_output();
  other_host.write_line("click Quit");
  EXPECT_EQ(next_json(other_host, test::kGuiPatience), (json{{"clicked", "Quit"}}));
  EXPECT_EQ(other.wait(test::kGuiPatience), 0) << other.error_output();
  EXPECT_NE(test::file_contents(home / ".local/share/applications/jp.tennabrook.velquist-url.desktop")
                .find("\nTryExec=" + elsewhere.string() + "\nExec=" + elsewhere.string() + " %u\n"),
            std::string::npos);
  const auto handlers = link_handler_programs(env);
  EXPECT_NE(std::find(handlers.begin(), handlers.end(),
                      "jp.tennabrook.velquist-url.desktop starts " + elsewhere.string()),
            handlers.end())
      << testing::PrintToString(handlers);
  expect_no_missing_handler(env);

  // Should that copy go too, GLib's look-up finds no handler (KDE's reads the TryExec above).
  fs::remove(elsewhere);
  EXPECT_EQ(run_with(env, "gio mime x-scheme-handler/velquist").value_or(".desktop").find(".desktop"),
            std::string::npos);
}

}  // namespace
}  // namespace velquist
