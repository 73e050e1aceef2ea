/*
 * Sets up a private desktop session for benchmarks. A dbus-daemon is started from a configuration
 * written here and prints its address. The tray host runs against that address and must report
 * "ready". When asked, a notification server is then started and polled until it owns its bus
 * name. If the address or the host's ready report never arrives, address_ stays empty and ready()
 * is false.
 */
#include "bench/private_desktop.h"

#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_home.h"

namespace velquist::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kNotificationServer = "/usr/lib/notification-daemon/notification-daemon";

// Whether `name` has an owner on the bus at `address`.
bool name_owned(const std::string& address, const std::string& name) {
  test::ChildProcess query({"/usr/bin/dbus-send", "--bus=" + address, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                            "string:" + name});
  // Reads the dbus-send reply line by line, each with up to 5 s to arrive, until a line holds
  // "boolean true"; anything else, or silence, counts as no owner.
  while (const auto line = query.read_line(5s)) {
    if (line->find("boolean true") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

PrivateDesktop::PrivateDesktop(const fs::path& folder, bool notifications) {
  const fs::path config = folder / "bus.conf";
  // The policy lets any peer own any name and eavesdrop, and the bus listens on a socket created
  // inside `folder`.
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=)"
      << folder.string() << R"(</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
)";
  bus_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
      "/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"});
  // With --print-address=1 the daemon writes its address as the first line of its output; a
  // missing line within 10 s leaves the desktop not ready.
  const auto address = bus_->read_line(10s);
  if (!address) return;
  address_ = *address;
  host_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
      "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3",
      VELQUIST_SOURCE_DIR "/tests/support/programs/tray_host.py"});
  const auto ready = next(10s);
  // The host's first report must be a JSON object with a "ready" key; otherwise the address is
  // dropped so ready() reports false.
  if (!ready || !ready->contains("ready")) {
    address_.clear();
    return;
  }
  if (!notifications || !fs::exists(kNotificationServer)) return;
  notifications_ = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + address_,
                               "NO_AT_BRIDGE=1", kNotificationServer});
  // Polls up to 50 times, 100 ms apart (about 5 s); a server that never claims the name is
  // stopped, so notifications() reports false.
  for (int tries = 0; tries < 50; ++tries) {
    if (name_owned(address_, "org.freedesktop.Notifications")) return;
    std::this_thread::sleep_for(100ms);
  }
  notifications_.reset();
}

std::optional<json> PrivateDesktop::next(std::chrono::seconds limit) {
  const auto line = host_->read_line(limit);
  if (!line) return std::nullopt;
  // With exceptions off, a line that is not JSON yields a discarded value instead of throwing.
  return json::parse(*line, nullptr, false);
}

bool PrivateDesktop::click(const std::string& label) {
  // Succeeds only when the host's very next report equals {"clicked": label}; any other report in
  // between gives false.
  return host_->write_line("click " + label) && next(10s) == json{{"clicked", label}};
}

std::map<std::string, std::string> run_environment(const std::string& name,
                                                   const PrivateDesktop& desktop, json settings) {
  const fs::path home = test::make_temp_dir(name.c_str());
  auto env = test::user_folders(home, test::private_runtime_dir());
  env["DBUS_SESSION_BUS_ADDRESS"] = desktop.address();
  env["VELQUIST_LANG"] = "en";
  env["VELQUIST_STARTUP_STEPS"] = "1";
  env["WAYLAND_DISPLAY"] = "";
  const fs::path logs = home / "vrchat-logs";
  fs::create_directories(logs);
  fs::create_directories(home / ".config/jp.tennabrook.velquist");
  // These two keys override any values of the same name in the caller's `settings`.
  settings["onboarded"] = true;
  settings["log_dir"] = logs.string();
  std::ofstream(home / ".config/jp.tennabrook.velquist/settings.json") << settings.dump();
  return env;
}

}  // namespace velquist::bench
