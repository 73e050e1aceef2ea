// Asks the installed web view, in a page of its own, whether it can play a video type: prints
// canPlayType's answer on one line and ends with 0 when it is "probably" or "maybe", 1 when it
// is "" (the web view cannot play that type), 2 when the page could not be asked.
// package-video-test.sh compiles it and runs it in the package's clean root.
//   web-view-can-play 'video/mp4; codecs="avc1.64001F"'
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

struct Probe {
  std::string type;
  int status = 2;
};

void answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "web-view-can-play: the page did not answer: %s\n", error->message);
    g_error_free(error);
  } else {
    char* answer = jsc_value_to_string(value);
    std::printf("%s\n", answer);
    probe->status = answer[0] == '\0' ? 1 : 0;
    g_free(answer);
    g_object_unref(value);
  }
  gtk_main_quit();
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* probe = static_cast<Probe*>(data);
  // The type goes in as a quoted script literal, its quotes and backslashes escaped.
  std::string literal = "'";
  for (const char c : probe->type) {
    if (c == '\'' || c == '\\') literal += '\\';
    literal += c;
  }
  literal += "'";
  const std::string script = "document.createElement('video').canPlayType(" + literal + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, answered,
                                      probe);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web-view-can-play TYPE\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "web-view-can-play: no display\n");
    return 2;
  }
  Probe probe{argv[1]};
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &probe);
  // A web process that cannot start never finishes the load: the caller's limit is the
  // script's, this one only ends a hang.
  g_timeout_add_seconds(
      120,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "web-view-can-play: no answer within 120 s\n");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>probe</title>",
                            "about:blank");
  gtk_main();
  gtk_widget_destroy(window);
  return probe.status;
}
