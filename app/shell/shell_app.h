#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/context/app_context.h"
#include "app/shell/commands/command_pool.h"
#include "app/shell/commands/granted_origins.h"
#include "app/shell/commands/listened_events.h"
#include "app/shell/commands/rights.h"

namespace velquist {

class Engine;
class Runtime;
class WebWindow;

// The running application as commands and windows reach it: the context, the rights and
// grants, the shared engine, the windows, and how URLs leave the program.
class ShellApp {
 public:
  // `open_url` hands an http, https or mailto URL to the desktop's default handler.
  ShellApp(AppContext context, Runtime& runtime, std::function<void(const std::string&)> open_url);
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  const AppContext& context() const { return context_; }
  Runtime& runtime() { return runtime_; }
  // Where the page's asynchronous commands run.
  CommandPool& command_pool() { return command_pool_; }
  RightsTable& rights() { return rights_; }
  GrantedOrigins& granted_origins() { return granted_; }

  // The shared engine, registered once by the set-up before any window exists.
  void manage_engine(std::shared_ptr<Engine> engine);
  [[nodiscard]] std::shared_ptr<Engine> engine() const;

  void open_url(const std::string& url) const;
  // A diagnostic line the page can cause, bounded by the engine's `DiagnosticLines` (written
  // unbounded, made one line, while no engine is registered yet).
  void diagnostic(std::string_view line) const;

  // Windows by label; set and read from any thread, used on the GTK thread only.
  void add_window(std::string label, std::shared_ptr<WebWindow> window);
  [[nodiscard]] std::shared_ptr<WebWindow> find_window(std::string_view label) const;

  // GTK thread: the events the main window's current document listens to.
  ListenedEvents& listened_events() { return listened_; }
  // Orders "status" events: numbered where emitted, the older dropped where delivered.
  std::uint64_t next_status_number() { return ++status_issued_; }
  std::uint64_t& last_status_delivered() { return status_delivered_; }
  // GTK thread: when a navigation no click started last sent an address to the browser.
  std::optional<std::chrono::steady_clock::time_point>& last_unclicked_open() {
    return last_unclicked_open_;
  }

 private:
  AppContext context_;
  Runtime& runtime_;
  CommandPool command_pool_{runtime_, [this](std::string_view line) { diagnostic(line); }};
  std::function<void(const std::string&)> open_url_;
  RightsTable rights_;
  GrantedOrigins granted_;
  mutable std::mutex mutex_;
  std::shared_ptr<Engine> engine_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  ListenedEvents listened_;
  std::atomic<std::uint64_t> status_issued_{0};
  std::uint64_t status_delivered_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_unclicked_open_;
};

}  // namespace velquist
