#pragma once

// Drives the page a real web view shows, from a test on the GTK thread: runs script in the
// page's own world and calls the program's commands through the page's global interface.
// Its waits have the ceiling of gui_wait.h.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velquist {
class WebWindow;
}

namespace velquist::test {

class WebViewPage {
 public:
  explicit WebViewPage(std::shared_ptr<WebWindow> window) : window_(std::move(window)) {}

  // Runs an async function body in the page and returns its result as JSON; nothing when the
  // script failed or gave no result within `limit` (a call made while the document is replaced
  // can be dropped).
  std::optional<nlohmann::json> try_run(const std::string& body, std::chrono::milliseconds limit);
  // The same, expected to answer: a failure is reported and gives "script failed".
  nlohmann::json run(const std::string& body);
  // One call of `command` through the page's interface: {"ok": true, "value": v} or
  // {"ok": false, "error": text}; an ArrayBuffer comes back as the list of its bytes.
  nlohmann::json invoke(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object());
  // True once the expression `condition` holds in the page, asked again until it does.
  bool wait_for(const std::string& condition);

  WebWindow& window() { return *window_; }

 private:
  std::shared_ptr<WebWindow> window_;
};

}  // namespace velquist::test
