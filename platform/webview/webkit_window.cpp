#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/diagnostic_lines.h"
#include "base/startup_steps.h"
#include "platform/gui/gui_loop.h"
#include "platform/webview/media_end_watch.h"
#include "platform/webview/web_window.h"

namespace velquist {

namespace {

// Exceptions never cross a GLib callback: a throwing handler is logged and treated as failed.
template <class F>
auto guarded(const char* where, F&& f, decltype(f()) on_failure) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    write_unbounded_line(std::string("web view ") + where + ": " + e.what());
  } catch (...) {
    write_unbounded_line(std::string("web view ") + where + ": unknown exception");
  }
  return on_failure;
}

SchemeHandler& scheme_handler() {
  static SchemeHandler handler;
  return handler;
}

// The one memory setting kept bounds a page: a web process past 768 MB holds what no page of
// ours needs, a page that keeps taking memory. WebKit ends it at its next check (every 30 s,
// its own interval) and the window hears why, before the kernel's out-of-memory killer would
// pick a process, maybe another program's: a page taking 128 MB/s was ended at 2.1 to 2.5 GB
// (with a check every 10 s, at 1.2 to 4.1 GB). The kill is a fraction of the limit, so the
// limit is the kill's own size, which keeps WebKit's thresholds for releasing caches (a third
// and half of it) far above what our pages hold. A 96 MB limit, to release caches sooner, kept
// no less memory at idle (the whole tree's own pages 67 to 69 MB either way), and a check every
// 10 s cost about 0.06 % of a core in each process it ran in; the network process, which holds
// nothing a page makes, keeps WebKit's defaults.
constexpr guint kWebProcessKillMb = 768;
WebKitWebContext* shared_context() {
  static WebKitWebContext* context = [] {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessKillMb);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
    auto* made = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    return made;
  }();
  return context;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  guarded(
      "scheme",
      [&] {
        std::optional<SchemeResponse> found;
        if (scheme_handler()) found = scheme_handler()(webkit_uri_scheme_request_get_uri(request));
        if (!found) {
          finish_not_found(request);
          return 0;
        }
        auto* body = new std::string(std::move(found->body));
        GInputStream* stream = g_memory_input_stream_new_from_data(
            body->data(), static_cast<gssize>(body->size()), nullptr);
        g_object_set_data_full(G_OBJECT(stream), "velquist-body", body,
                               [](gpointer p) { delete static_cast<std::string*>(p); });
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, found->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : found->headers) {
          soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        return 0;
      },
      0);
}

// Holds the WebKit reply and its script context until the answer is sent on the GTK thread.
class WebKitPageReply final : public PageReply {
 public:
  WebKitPageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitPageReply() override {
    if (reply_ == nullptr) return;
    // Unsent: release on the GTK thread, where WebKit objects live.
    auto* reply = reply_;
    auto* context = context_;
    post_to_gui([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void send(std::string text) override {
    auto* reply = std::exchange(reply_, nullptr);
    auto* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    post_to_gui([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

bool is_http(const std::string& uri) {
  return uri.rfind("http:", 0) == 0 || uri.rfind("https:", 0) == 0;
}

// Schemes a frame loads without leaving the page (blank and inline documents of iframes).
bool is_inline_document(const std::string& uri) {
  return uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0 || uri.rfind("blob:", 0) == 0;
}

class WebKitWindow final : public WebWindow {
 public:
  explicit WebKitWindow(WebWindowOptions options) : options_(std::move(options)) {}

  ~WebKitWindow() override {
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
    if (message_ != nullptr) g_signal_handlers_disconnect_by_data(message_button_, this);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    // Out of the window while a message stood in its place: ours to end.
    if (message_ != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(view_));
      g_object_unref(view_);
    }
    if (content_ != nullptr) g_object_unref(content_);
  }

  Result<void> build() {
    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_,
                     ("script-message-with-reply-received::" + options_.bridge_handler).c_str(),
                     G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_, options_.bridge_handler.c_str(), options_.bridge_world.c_str())) {
      return fail("the page's message handler could not be registered");
    }
    add_script(options_.bridge_script, options_.bridge_world.c_str());
    add_script(options_.page_script, nullptr);
    add_script(media_end_watch_script(), kMediaEndWatchWorld);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(),
                                         "user-content-manager", content_, nullptr));
    // A small, mostly hidden window: painted on the CPU, without WebKit's accelerated
    // compositing, its first page shows in about half the time and WebKit's processes hold
    // less memory while it is shown. Its videos' players then make WebKit's own video sink,
    // not the GL one, which without GStreamer's GL plugin (gstreamer1.0-gl, which WebKit only
    // recommends and the package does not bring) writes a line to the journal per video.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.min_width, options_.min_height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    gtk_widget_show(GTK_WIDGET(view_));
    // A hidden window's page still loads and runs.
    if (options_.visible) gtk_widget_show(window_);
    webkit_web_view_load_uri(view_, options_.uri.c_str());
    return {};
  }

  void navigate(const std::string& uri) override { webkit_web_view_load_uri(view_, uri.c_str()); }
  std::string uri() const override {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }
  std::string document_uri() const override { return document_uri_; }

  void show_message(const std::string& text, const std::string& button,
                    std::function<void()> on_button) override {
    on_message_button_ = std::move(on_button);
    if (message_ == nullptr) {
      // The view stays alive outside the window, so its page and settings come back as they
      // were.
      g_object_ref(view_);
      gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
      message_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
      gtk_container_set_border_width(GTK_CONTAINER(message_), 24);
      gtk_widget_set_valign(message_, GTK_ALIGN_CENTER);
      message_label_ = gtk_label_new(nullptr);
      gtk_label_set_line_wrap(GTK_LABEL(message_label_), TRUE);
      message_button_ = gtk_button_new();
      gtk_widget_set_halign(message_button_, GTK_ALIGN_CENTER);
      g_signal_connect(message_button_, "clicked", G_CALLBACK(on_message_button), this);
      gtk_box_pack_start(GTK_BOX(message_), message_label_, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(message_), message_button_, FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(window_), message_);
      gtk_widget_show_all(message_);
    }
    gtk_label_set_text(GTK_LABEL(message_label_), text.c_str());
    gtk_button_set_label(GTK_BUTTON(message_button_), button.c_str());
  }
  void show() override { gtk_widget_show(window_); }
  void hide() override { gtk_widget_hide(window_); }
  void present() override { gtk_window_present(GTK_WINDOW(window_)); }
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  bool visible() const override { return gtk_widget_get_visible(window_) != FALSE; }
  void set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  std::string title() const override {
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title != nullptr ? title : "";
  }
  std::pair<int, int> default_size() const override {
    int w = 0, h = 0;
    gtk_window_get_default_size(GTK_WINDOW(window_), &w, &h);
    return {w, h};
  }
  std::pair<int, int> min_size() const override {
    int w = 0, h = 0;
    gtk_widget_get_size_request(GTK_WIDGET(view_), &w, &h);
    return {w, h};
  }

  void deliver_to_bridge(const std::string& m) override {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "m", g_variant_new_string(m.c_str()));
    // WebKit only reads the arguments and never takes their floating reference: ours to drop.
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(view_, "__vqBridge.deliver(m)", -1, args,
                                                   options_.bridge_world.c_str(), nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(args);
  }

  void run_page_function(const std::string& body,
                         std::function<void(Result<std::string>)> done) override {
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> done(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            std::string text = error != nullptr ? error->message : "script failed";
            if (error != nullptr) g_error_free(error);
            guarded(
                "script result",
                [&] {
                  (*done)(fail(text));
                  return 0;
                },
                0);
            return;
          }
          gchar* json = jsc_value_to_json(value, 0);
          std::string text = json != nullptr ? json : "null";
          g_free(json);
          g_object_unref(value);
          guarded(
              "script result",
              [&] {
                (*done)(text);
                return 0;
              },
              0);
        },
        callback);
  }

 private:
  void add_script(const std::string& source, const char* world) {
    if (source.empty()) return;
    WebKitUserScript* script =
        world != nullptr
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  bool allowed(const std::string& uri, bool by_click) {
    return options_.allow_navigation ? options_.allow_navigation(uri, by_click) : true;
  }

  // Navigation decisions carry no main-frame flag. Link clicks and form submissions are the
  // user's and are decided at once, whichever frame they are in; other loads of http(s) pages
  // are decided on their response, where WebKit tells the top frame's document apart from a
  // frame's, so a page's own iframes and redirects within it keep working.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    return guarded(
        "navigation",
        [&]() -> gboolean {
          if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
              return FALSE;
            }
            WebKitURIResponse* response =
                webkit_response_policy_decision_get_response(response_decision);
            std::string uri = webkit_uri_response_get_uri(response);
            // Only a load no click decided on its action reaches its response.
            if (!self->allowed(uri, false)) {
              webkit_policy_decision_ignore(decision);
              return TRUE;
            }
            return FALSE;
          }
          if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
          WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          std::string uri =
              webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
          bool by_user = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                         kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
          if (!by_user && (is_http(uri) || is_inline_document(uri))) return FALSE;
          if (self->allowed(uri, webkit_navigation_action_is_user_gesture(action) != FALSE)) {
            return FALSE;
          }
          webkit_policy_decision_ignore(decision);
          return TRUE;
        },
        FALSE);
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    guarded(
        "new window",
        [&] {
          std::string uri =
              webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          if (self->options_.on_new_window) self->options_.on_new_window(uri);
          return 0;
        },
        0);
    return nullptr;
  }

  static void on_message_button(GtkButton*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    gtk_widget_destroy(self->message_);
    self->message_ = nullptr;
    gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
    g_object_unref(self->view_);
    auto pressed = std::move(self->on_message_button_);
    self->on_message_button_ = nullptr;
    if (!pressed) return;
    guarded(
        "message button",
        [&] {
          pressed();
          return 0;
        },
        0);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
      startup_step("page loaded");
      if (!self->options_.on_load_finished) return;
      guarded(
          "load finished",
          [&] {
            self->options_.on_load_finished();
            return 0;
          },
          0);
      return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* committed = webkit_web_view_get_uri(view);
    self->document_uri_ = committed != nullptr ? committed : "";
    if (!self->options_.on_document_changed) return;
    guarded(
        "document change",
        [&] {
          self->options_.on_document_changed();
          return 0;
        },
        0);
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    if (!self->options_.on_web_process_terminated) return;
    WebProcessEnd why = WebProcessEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = WebProcessEnd::MemoryLimit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = WebProcessEnd::Requested;
    guarded(
        "web process end",
        [&] {
          self->options_.on_web_process_terminated(why);
          return 0;
        },
        0);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    return guarded(
        "close",
        [&]() -> gboolean {
          return self->options_.on_close_request && self->options_.on_close_request() ? TRUE
                                                                                      : FALSE;
        },
        FALSE);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    return guarded(
        "message",
        [&]() -> gboolean {
          auto answer = std::make_unique<WebKitPageReply>(reply, jsc_value_get_context(message));
          if (!jsc_value_is_string(message) || !self->options_.on_message) {
            answer->send(R"({"ok":false,"error":"malformed message"})");
            return TRUE;
          }
          gchar* text = jsc_value_to_string(message);
          std::string body = text != nullptr ? text : "";
          g_free(text);
          self->options_.on_message(std::move(body), std::move(answer));
          return TRUE;
        },
        FALSE);
  }

  WebWindowOptions options_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::string document_uri_;
  // The message shown in place of the view, while it is.
  GtkWidget* message_ = nullptr;
  GtkWidget* message_label_ = nullptr;
  GtkWidget* message_button_ = nullptr;
  std::function<void()> on_message_button_;
};

}  // namespace

void register_page_scheme(const std::string& scheme, SchemeHandler handler) {
  scheme_handler() = std::move(handler);
  // WebKit takes a scheme once per context; a later call only replaces the handler.
  static bool registered = false;
  if (std::exchange(registered, true)) return;
  WebKitWebContext* context = shared_context();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(WebWindowOptions options) {
  auto window = std::make_shared<WebKitWindow>(std::move(options));
  if (auto built = window->build(); !built) return fail(built.error());
  return window;
}

bool run_gui_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

}  // namespace velquist
