#include "app/shell/main_window.h"

#include <chrono>
#include <utility>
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
#include "app/shell/video_decoder_check.h"
#include "base/clock.h"
#include "base/diagnostic_lines.h"
#include "base/messages.h"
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
          app.diagnostic("ページを用意できませんでした: " + served->error().full_text());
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

// The times something happened, within the last `window`, at most `limit` of them.
class RecentTimes {
 public:
  RecentTimes(std::size_t limit, std::chrono::steady_clock::duration window)
      : limit_(limit), window_(window) {}

  // Counts one at `now`; false, and not counted, when the limit is already reached.
  bool take(std::chrono::steady_clock::time_point now) {
    std::erase_if(times_, [&](auto at) { return now - at >= window_; });
    if (times_.size() >= limit_) return false;
    times_.push_back(now);
    return true;
  }

 private:
  std::size_t limit_;
  std::chrono::steady_clock::duration window_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

struct TopFrameWatch {
  std::string last_address;  // the window's last document it may show
  RecentTimes returns{kTopFrameReturnLimit, kTopFrameReturnWindow};
  RecentTimes process_ends{kWebProcessEndLimit, kWebProcessEndWindow};
  // Past the bound of process ends, the window was sent to our page: a process that ends
  // after that (our page's, before or after it showed, or one the person's retry started)
  // starts none again.
  bool gave_up = false;
};

// A check of the configured server: its origin granted and the server probed. A Save during
// the probe ends that check, and the saved server is checked instead: a check never ends on
// an address no longer configured.
struct ServerCheck {
  std::string url;
  Result<void> reachable;
};

ServerCheck check_configured_server(ShellApp& app, const std::shared_ptr<Engine>& engine) {
  for (;;) {
    auto url = grant_configured_origin(app.granted_origins(), app.rights(), [&] {
      return engine ? configured_server_url(*engine) : std::string();
    });
    if (!url) return {std::string(), fail(url.error())};
    auto reachable = probe_server(*url);
    if (configured_server_url(*engine) == *url) return {std::move(*url), std::move(reachable)};
  }
}

// Where the window starts, or starts again: the service's UI when its origin could be granted
// and it answers, else our offline page. Waits for the probe, so never on the GTK thread.
std::string start_address(ShellApp& app) {
  auto check = check_configured_server(app, app.engine());
  if (check.reachable) {
    if (auto address = remote_ui_address(check.url)) return address->href();
  }
  return offline_page_address();
}

// GTK thread, where Save runs too: loads a checked address, unless a Save changed the server
// since the check ended. Then the check's server would be refused on arrival and our page left
// waiting for it: our page comes afresh instead, its Retry enabled.
void load_checked(ShellApp& app, WebWindow& window, const std::string& uri) {
  if (uri != offline_page_address()) {
    auto engine = app.engine();
    auto now = engine ? remote_ui_address(configured_server_url(*engine)) : fail("no engine");
    if (!now || now->href() != uri) {
      window.navigate(offline_page_address());
      return;
    }
  }
  window.navigate(uri);
}

void reload_as_at_start(ShellApp& app, const std::shared_ptr<WebWindow>& window) {
  app.runtime().spawn("reload_main_window", [&app, window] {
    std::string to = start_address(app);
    post_to_gui([&app, window, to = std::move(to)] { load_checked(app, *window, to); });
  });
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
// start, at most kWebProcessEndLimit times within kWebProcessEndWindow, whatever the pace of
// the ends (each load starts a process). Past that, a page of the service gives way to our
// page that retries only when asked; when our own page's process ends too, nothing web is
// started again: a plain message waits for the person's Retry.
void web_process_ended(ShellApp& app, const std::shared_ptr<WebWindow>& window,
                       TopFrameWatch& watch, WebProcessEnd why) {
  if (!window) return;
  const std::string ended =
      std::string("ページを表示するプロセスが終わりました（") + end_reason(why) + "）";
  if (watch.process_ends.take(steady_now(app))) {
    watch.gave_up = false;
    app.diagnostic(ended + "。ページを読み込み直します");
    reload_as_at_start(app, window);
    return;
  }
  auto shown = Url::parse(window->document_uri());
  if (watch.gave_up || (shown && is_offline_page(*shown))) {
    app.diagnostic(ended + "。続いたため、読み込みを止めます");
    const UiLanguage language = current_ui_language();
    std::weak_ptr<WebWindow> weak = window;
    window->show_message(format_message(language, MessageId{76}),
                         format_message(language, MessageId{77}), [&app, weak] {
                           if (auto again = weak.lock()) reload_as_at_start(app, again);
                         });
    return;
  }
  app.diagnostic(ended + "。続いたため、オフラインページを表示します");
  watch.gave_up = true;
  post_to_gui([window] { window->navigate(manual_retry_offline_page_address()); });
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
  auto decoder_checked = std::make_shared<bool>(false);
  options.on_load_finished = [&app, decoder_checked] {
    if (!std::exchange(*decoder_checked, true)) start_video_decoder_check(app);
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
    // Judged by the page in the view: a load still pending (a check's) shows nothing yet.
    handle_page_message(app, kMainWindow, window ? window->document_uri() : std::string(),
                        std::move(text), std::move(reply));
  };
  auto window = WebWindow::create(std::move(options));
  if (!window) {
    write_unbounded_line("ウィンドウを作れませんでした: " + window.error().full_text());
    start_video_decoder_check(app);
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
  auto check = check_configured_server(app, engine);
  if (!check.reachable) return fail(check.reachable.error());
  auto address = remote_ui_address(check.url);
  if (!address) return fail(address.error());
  auto window = app.find_window(kMainWindow);
  if (!window) return fail("ウィンドウがありません");
  post_to_gui([&app, window, uri = address->href()] { load_checked(app, *window, uri); });
  return CommandOutput{json_null()};
}

}  // namespace velquist
