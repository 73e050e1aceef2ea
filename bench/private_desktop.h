#pragma once

// The desktop a benchmark starts the real program in: a D-Bus session bus of its own with
// nothing activatable on it, the tests' stand-in tray host and, when asked, a notification
// server; and each run's own folders and settings.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace velquist::bench {

class PrivateDesktop {
 public:
  // The bus's socket and configuration go into `folder`. With `notifications`, the desktop's
  // notification server (notification-daemon, when installed) claims its name on the bus.
  explicit PrivateDesktop(const std::filesystem::path& folder, bool notifications = false);

  bool ready() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Whether a notification server answers on the bus.
  bool notifications() const { return notifications_ != nullptr; }

  // The tray host's next report, a JSON object per line.
  std::optional<nlohmann::json> next(std::chrono::seconds limit);

  // A click on the tray menu's item of that label; true once the host sent it.
  bool click(const std::string& label);

 private:
  std::unique_ptr<test::ChildProcess> bus_;
  std::unique_ptr<test::ChildProcess> host_;
  std::unique_ptr<test::ChildProcess> notifications_;
  std::string address_;
};

// The environment of one run: its own HOME and XDG folders (under a fresh temporary folder
// named after `name`), the private bus, English texts, settings.json with `settings` and
// "log_dir" naming "$HOME/vrchat-logs", an empty folder.
std::map<std::string, std::string> run_environment(const std::string& name,
                                                   const PrivateDesktop& desktop,
                                                   nlohmann::json settings);

}  // namespace velquist::bench
