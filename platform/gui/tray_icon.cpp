#include "platform/gui/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "base/startup_steps.h"

namespace velquist {

namespace {

// The one tray icon; lives until the process ends, like the indicator it holds.
struct Tray {
  AppIndicator* indicator = nullptr;
  std::string secondary_item;
  std::function<void(const std::string&)> on_item;
  // The host answered the registration or the library gave up looking for one.
  bool answered = false;
  // Work waiting for that answer, and the timer that runs it anyway.
  std::vector<std::function<void()>> waiting;
  guint waiting_timer = 0;
};

Tray& tray() {
  static Tray* instance = new Tray;
  return *instance;
}

void on_activate(GtkMenuItem* item, gpointer /*data*/) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velquist-id"));
  if (id != nullptr && tray().on_item) tray().on_item(id);
}

// Plain label items without mnemonics, shown, or the host would list an empty menu.
GtkWidget* build_menu(const std::vector<TrayItem>& items, const std::string& secondary,
                      GtkWidget** secondary_widget) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(widget), "velquist-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    if (item.id == secondary) *secondary_widget = widget;
  }
  gtk_widget_show_all(menu);
  return menu;
}

void set_menu(AppIndicator* indicator, const std::vector<TrayItem>& items,
              const std::string& secondary) {
  GtkWidget* secondary_widget = nullptr;
  GtkWidget* menu = build_menu(items, secondary, &secondary_widget);
  // The old target goes with the old menu: let go of it before the menu is replaced.
  app_indicator_set_secondary_activate_target(indicator, nullptr);
  // The indicator takes the floating menu and releases the one it held.
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator, secondary_widget);
}

// The picture as a PNG file in `dir`; false when it cannot be written.
bool write_picture(const TrayPicture& picture, const std::filesystem::path& dir,
                   const std::string& name) {
  if (picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4 ||
      picture.width == 0) {
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  GBytes* bytes = g_bytes_new(picture.rgba.data(), picture.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width),
      static_cast<int>(picture.height), static_cast<int>(picture.width * 4));
  const std::string path = (dir / (name + ".png")).string();
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  if (error != nullptr) g_error_free(error);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
  return saved;
}

void run_waiting() {
  Tray& state = tray();
  if (state.waiting_timer != 0) g_source_remove(std::exchange(state.waiting_timer, 0));
  for (auto& work : std::exchange(state.waiting, {})) work();
}

void on_connection_changed(AppIndicator* /*indicator*/, gboolean connected, gpointer /*data*/) {
  startup_step(connected ? "tray registered" : "tray host missing");
  tray().answered = true;
  run_waiting();
  if (!connected) {
    std::fprintf(stderr,
                 "通知領域のホストが見つかりません。ウィンドウはもう一度起動すると開きます\n");
  }
}

}  // namespace

Result<void> create_tray_icon(TrayIconSpec request) {
  Tray& state = tray();
  if (state.indicator != nullptr) return fail("the tray icon exists already");
  const bool pictured = request.picture && write_picture(*request.picture, request.picture_dir, request.name);
  AppIndicator* indicator = app_indicator_new(request.name.c_str(), pictured ? request.name.c_str() : "",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return fail("the tray icon could not be created");
  if (pictured) {
    app_indicator_set_icon_theme_path(indicator, request.picture_dir.c_str());
    app_indicator_set_icon_full(indicator, request.name.c_str(), request.title.c_str());
  }
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), nullptr);
  state.indicator = indicator;
  state.secondary_item = std::move(request.secondary_item);
  state.on_item = std::move(request.on_item);
  app_indicator_set_title(indicator, request.title.c_str());
  set_menu(indicator, request.items, state.secondary_item);
  // Until it is active the indicator stays hidden.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void after_tray_answer(std::function<void()> work, std::chrono::milliseconds limit) {
  Tray& state = tray();
  if (state.indicator == nullptr || state.answered) {
    work();
    return;
  }
  state.waiting.push_back(std::move(work));
  if (state.waiting_timer != 0) return;
  state.waiting_timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer) -> gboolean {
        tray().waiting_timer = 0;
        run_waiting();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

bool update_tray_icon(const std::string& title, const std::vector<TrayItem>& items) {
  Tray& state = tray();
  if (state.indicator == nullptr) return false;
  set_menu(state.indicator, items, state.secondary_item);
  app_indicator_set_title(state.indicator, title.c_str());
  return true;
}

}  // namespace velquist
