#include "app/shell/main_window.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "app/context/page_scripts.h"
#include "app/context/product_config.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/status.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/commands/page_bridge.h"
#include "app/shell/server_probe.h"
#include "app/shell/shell_app.h"
#include "base/clock.h"
#include "base/startup_steps.h"
#include "base/ui_language.h"
#include "core/url/server_url.h"
#include "platform/gui/gui_loop.h"
#include "platform/gui/tray_icon.h"
#include "platform/webview/web_window.h"
#include "platform/webview/window_icon.h"

namespace velquist {

namespace {

// A host that never answers delays the window by no more than this.
constexpr std::chrono::milliseconds kTrayAnswerLimit{500};

// Our offline page, with any query: the one page of ours the window shows.
bool is_offline_page(const Url& url) {
  return url.scheme() == kAssetScheme && url.host() == kAssetHost && url.path() == kOfflinePage;
}

// Our files are served only at our own host: under any other a page could have our offline
// page shown as an address our rights do not know.
void serve_our_pages(ShellApp& app) {
  register_page_scheme(
      std::string(kAssetScheme), [&app](const std::string& uri) -> std::optional<SchemeResponse> {
        auto parsed = Url::parse(uri);
        if (!parsed || parsed->host() != kAssetHost) return std::nullopt;
        const std::string path = parsed->path();
        auto served = app.context().assets.serve(path);
        if (!served) return std::nullopt;
        if (!*served) {
          std::fprintf(stderr, "ページを用意できませんでした: %s\n",
                       served->error().full_text().c_str());
          return std::nullopt;
        }
        SchemeResponse response{std::move((*served)->body), std::move((*served)->content_type), {}};
        response.headers.emplace_back("Cache-Control", "no-store");
        if ((*served)->policy) {
          response.headers.emplace_back("Content-Security-Policy", *(*served)->policy);
        }
        return response;
      });
}

// The pages the window may show: the configured server's and our offline page. Anything else
// a top frame ends on (a document without an address of its own: about:, data:, blob:, which
// frames need and the navigation filter lets through) is left by the window itself.
bool window_may_show(ShellApp& app, const std::string& uri) {
  auto parsed = Url::parse(uri);
  if (!parsed) return false;
  if (is_offline_page(*parsed)) return true;
  auto engine = app.engine();
  if (!engine) return false;
  auto server = validate_server_url(configured_server_url(*engine));
  // A blob: address carries the origin of the page that made it, but no page of the server.
  return server && parsed->scheme() == server->scheme() &&
         url_origin(*parsed) == url_origin(*server);
}

// Where the window goes back to: our offline page when it showed ours (the service could not
// be reached), else the service's UI.
std::string return_address(ShellApp& app, const std::string& last_address) {
  auto last = Url::parse(last_address);
  if (last && last->scheme() != kAssetScheme) {
    if (auto engine = app.engine()) {
      if (auto address = remote_ui_address(configured_server_url(*engine))) return address->href();
    }
  }
  return offline_page_address();
}

std::chrono::steady_clock::time_point steady_now(ShellApp& app) {
  auto engine = app.engine();
  return (engine ? engine->clock() : system_clock()).steady_now();
}

// The times the window brought its top frame back, within the last kTopFrameReturnWindow.
class TopFrameReturns {
 public:
  // Counts a return at `now`; false, and not counted, when the limit is already reached.
  bool take(std::chrono::steady_clock::time_point now) {
    std::erase_if(times_, [now](auto at) { return now - at >= kTopFrameReturnWindow; });
    if (times_.size() >= kTopFrameReturnLimit) return false;
    times_.push_back(now);
    return true;
  }

 private:
  std::vector<std::chrono::steady_clock::time_point> times_;
};

struct TopFrameWatch {
  std::string last_address;  // the window's last document it may show
  TopFrameReturns returns;
};

// Where the window starts, or starts again: the service's UI when its origin could be granted
// and it answers, else our offline page. Waits for the probe, so never on the GTK thread.
std::string start_address(ShellApp& app) {
  std::shared_ptr<Engine> engine = app.engine();
  std::string url = engine ? configured_server_url(*engine) : std::string();
  auto granted = grant_remote_origin(app.granted_origins(), app.rights(), url);
  auto reachable = probe_server(url);
  if (granted && reachable) {
    if (auto address = remote_ui_address(url)) return address->href();
  }
  return offline_page_address();
}

void main_document_committed(ShellApp& app, const std::shared_ptr<WebWindow>& window,
                             TopFrameWatch& watch) {
  page_document_changed(app);
  if (!window) return;
  if (window_may_show(app, window->uri())) {
    watch.last_address = window->uri();
    return;
  }
  std::string to;
  if (watch.returns.take(steady_now(app))) {
    to = return_address(app, watch.last_address);
  } else {
    app.diagnostic("ページが空の文書へ移り続けたため、オフラインページを表示します");
    to = manual_retry_offline_page_address();
  }
  // Not from within WebKit's own signal: the load that is committing must finish first.
  post_to_gui([window, to = std::move(to)] { window->navigate(to); });
}

const char* end_reason(WebProcessEnd why) {
  switch (why) {
    case WebProcessEnd::Crashed:
      return "異常終了";
    case WebProcessEnd::MemoryLimit:
      return "メモリの上限超え";
    case WebProcessEnd::Requested:
      return "終了の要求";
  }
  return "不明";
}

// A dead web process leaves a frozen frame that answers nothing: the window loads again as at
// start, within the same bound as a top frame brought back, so a page that kills its process
// on every load ends on our page that retries only when asked.
void web_process_ended(ShellApp& app, const std::shared_ptr<WebWindow>& window,
                       TopFrameWatch& watch, WebProcessEnd why) {
  if (!window) return;
  const std::string ended =
      std::string("ページを表示するプロセスが終わりました（") + end_reason(why) + "）";
  if (!watch.returns.take(steady_now(app))) {
    app.diagnostic(ended + "。続いたため、オフラインページを表示します");
    post_to_gui([window] { window->navigate(manual_retry_offline_page_address()); });
    return;
  }
  app.diagnostic(ended + "。ページを読み込み直します");
  app.runtime().spawn("reload_main_window", [&app, window] {
    std::string to = start_address(app);
    post_to_gui([window, to = std::move(to)] { window->navigate(to); });
  });
}

}  // namespace

std::string offline_page_address() {
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + std::string(kOfflinePage);
}

std::string manual_retry_offline_page_address() { return offline_page_address() + "?retry=manual"; }

void open_main_window(ShellApp& app, bool minimized) {
  std::string start = start_address(app);
  startup_step("server probed");
  // The window and its web view hold the GTK thread for a while: the tray's registration,
  // answered on that thread, comes first.
  post_to_gui([&app, start, minimized] {
    after_tray_answer([&app, start, minimized] { create_main_window(app, start, minimized); },
                      kTrayAnswerLimit);
  });
}

void create_main_window(ShellApp& app, const std::string& uri, bool minimized) {
  serve_our_pages(app);
  if (const auto& icon = app.context().default_window_icon) set_default_window_icon(*icon);
  WebWindowOptions options;
  options.title = app_name(current_ui_language());
  options.width = 400;
  options.height = 680;
  options.min_width = 360;
  options.min_height = 480;
  options.visible = !minimized;
  options.uri = uri;
  options.bridge_world = kBridgeWorld;
  options.bridge_handler = kBridgeHandler;
  options.bridge_script = page_bridge_script();
  options.page_script = page_interface_script();
  options.allow_navigation = [&app](const std::string& target, bool by_click) {
    return filter_navigation(app, target, by_click);
  };
  options.on_new_window = [&app](const std::string& target) { on_new_window_request(app, target); };
  // The window's own callbacks reach it weakly: it owns them.
  auto self = std::make_shared<std::weak_ptr<WebWindow>>();
  auto watch = std::make_shared<TopFrameWatch>();
  options.on_document_changed = [&app, self, watch] {
    main_document_committed(app, self->lock(), *watch);
  };
  options.on_web_process_terminated = [&app, self, watch](WebProcessEnd why) {
    web_process_ended(app, self->lock(), *watch, why);
  };
  options.on_close_request = [self] {
    auto window = self->lock();
    return window ? hide_on_close(*window) : false;
  };
  options.on_message = [&app, self](std::string text, std::unique_ptr<PageReply> reply) {
    auto window = self->lock();
    handle_page_message(app, kMainWindow, window ? window->uri() : std::string(), std::move(text),
                        std::move(reply));
  };
  auto window = WebWindow::create(std::move(options));
  if (!window) {
    std::fprintf(stderr, "ウィンドウを作れませんでした: %s\n", window.error().full_text().c_str());
    return;
  }
  *self = *window;
  app.add_window(std::string(kMainWindow), *window);
  startup_step("window built");
}

bool filter_navigation(ShellApp& app, const std::string& target, bool by_click) {
  if (window_may_show(app, target)) return true;
  auto parsed = Url::parse(target);
  const bool openable = parsed && (parsed->scheme() == "http" || parsed->scheme() == "https" ||
                                   parsed->scheme() == "mailto");
  if (by_click || !openable) {
    open_external_link(app, target);
    return false;
  }
  const auto now = steady_now(app);
  auto& last = app.last_unclicked_open();
  if (last && now - *last < kUnclickedOpenInterval) {
    app.diagnostic("クリックによらない外部アドレスへの移動が続いたため、ブラウザで開きません");
    return false;
  }
  last = now;
  open_external_link(app, target);
  return false;
}

void on_new_window_request(ShellApp& app, const std::string& uri) { open_external_link(app, uri); }

void open_external_link(ShellApp& app, const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) return;
  const std::string& scheme = parsed->scheme();
  if (scheme == "http" || scheme == "https" || scheme == "mailto") app.open_url(url);
}

bool hide_on_close(WebWindow& window) {
  window.hide();
  return true;
}

Result<CommandOutput> retry_remote_command(ShellApp& app, const EnginePtr& engine) {
  std::string url = configured_server_url(*engine);
  if (auto granted = grant_remote_origin(app.granted_origins(), app.rights(), url); !granted) {
    return fail(granted.error());
  }
  if (auto reachable = probe_server(url); !reachable) return fail(reachable.error());
  auto address = remote_ui_address(url);
  if (!address) return fail(address.error());
  auto window = app.find_window(kMainWindow);
  if (!window) return fail("ウィンドウがありません");
  post_to_gui([window, uri = address->href()] { window->navigate(uri); });
  return CommandOutput{json_null()};
}

}  // namespace velquist
