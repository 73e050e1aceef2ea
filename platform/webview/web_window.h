#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velquist {

// The answer to one message of the page's bridge. `send` may be called from any thread, once;
// the text reaches the page on the GTK thread. Dropping it unsent leaves the page's call
// pending, so owners always send.
class PageReply {
 public:
  virtual ~PageReply() = default;
  virtual void send(std::string text) = 0;
};

// What our URI scheme answers for one path.
struct SchemeResponse {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Called on the GTK thread with the request's whole address (its host and path may be any a
// page wrote); nothing means "not found".
using SchemeHandler = std::function<std::optional<SchemeResponse>(const std::string& uri)>;

// Registers `scheme` (served by `handler`, secure and CORS-enabled) with the one web context
// every window uses. GTK thread, once, before the first window.
void register_page_scheme(const std::string& scheme, SchemeHandler handler);

// Why WebKit's web process behind a window ended.
enum class WebProcessEnd { Crashed, MemoryLimit, Requested };

struct WebWindowOptions {
  std::string title;
  int width = 400;
  int height = 680;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  std::string uri;

  // The bridge script runs in the isolated world `bridge_world` of the top frame only, where
  // `webkit.messageHandlers[bridge_handler]` exists; page scripts and frames cannot see it.
  std::string bridge_world;
  std::string bridge_handler;
  std::string bridge_script;
  // Runs in the page's own world, top frame only, before the page's scripts.
  std::string page_script;

  // True lets the top frame go to `uri`. Asked for every link click and form submission, and
  // for the top frame's other loads once their address is final (after redirects);
  // `by_click` tells whether the person's click or key started it (not a script).
  std::function<bool(const std::string& uri, bool by_click)> allow_navigation;
  // The page asked for a new window; none is ever created.
  std::function<void(const std::string& uri)> on_new_window;
  // True when the close request is handled (the window stays).
  std::function<bool()> on_close_request;
  // A message of the bridge: its text, and the reply for it.
  std::function<void(std::string text, std::unique_ptr<PageReply> reply)> on_message;
  // A new document was committed in the top frame.
  std::function<void()> on_document_changed;
  // A load of the top frame finished (its document and what it loads with it).
  std::function<void()> on_load_finished;
  // The web process ended: the view keeps its last frame and runs nothing until it loads again.
  std::function<void(WebProcessEnd why)> on_web_process_terminated;
};

// A top-level GTK window with a web view filling it. Every method runs on the GTK thread.
class WebWindow {
 public:
  static Result<std::shared_ptr<WebWindow>> create(WebWindowOptions options);
  virtual ~WebWindow() = default;

  virtual void navigate(const std::string& uri) = 0;
  // The top frame's current address, a pending load's as soon as it starts ("" before the
  // first load).
  [[nodiscard]] virtual std::string uri() const = 0;
  // The address of the document the top frame shows: its last committed load's ("" before
  // the first commit). A load still pending has no page in the view yet.
  [[nodiscard]] virtual std::string document_uri() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void present() = 0;
  // Asks the window to close, as its title bar's button does.
  virtual void close() = 0;
  [[nodiscard]] virtual bool visible() const = 0;
  virtual void set_title(const std::string& title) = 0;
  [[nodiscard]] virtual std::string title() const = 0;
  [[nodiscard]] virtual std::pair<int, int> default_size() const = 0;
  [[nodiscard]] virtual std::pair<int, int> min_size() const = 0;

  // Shows a plain message and one button in place of the web view, which then runs nothing
  // until the button is pressed: the view comes back and `on_button` runs. Another message
  // meanwhile replaces this one.
  virtual void show_message(const std::string& text, const std::string& button,
                            std::function<void()> on_button) = 0;

  // Calls the bridge's `deliver(m)` in the bridge world with the text `m`.
  virtual void deliver_to_bridge(const std::string& m) = 0;
  // Runs `body` as an async function in the page's world (its promise awaited) and hands its
  // result as JSON text, or the script's error, to `done`.
  virtual void run_page_function(const std::string& body,
                                 std::function<void(Result<std::string>)> done) = 0;
};

// Runs the GTK main loop's pending work until `done` holds or `limit` passed; true when
// `done` held. For tests and for waits on the GTK thread itself.
bool run_gui_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace velquist
