/*
 * Builds the tray icon with its three-item menu and routes a chosen item back into the shell.
 * create_tray fills a TrayIconSpec from the current language and, when both exist, the window's
 * icon and the local folder; its item callback forwards every id to on_tray_menu_event.
 * relabel_tray rebuilds the same ids with new labels after a language change.
 */
#include "app/shell/tray.h"

#include <memory>
#include <utility>

#include "app/engine/schedule/background_tasks.h"
#include "app/engine/state/status.h"
#include "app/shell/shell_app.h"
#include "app/shell/window_summoning.h"
#include "base/messages.h"
#include "base/product.h"
#include "platform/desktop/app_dirs.h"

namespace velquist {

namespace {

constexpr std::string_view kOpen = "open";
constexpr std::string_view kWeb = "web";
constexpr std::string_view kQuit = "quit";

}  // namespace

// The ids are fixed strings that on_tray_menu_event compares; only the labels, taken from the
// catalog, follow `language`.
std::vector<TrayItem> build_tray_menu(UiLanguage language) {
  return {
      {std::string(kOpen), format_message(language, MessageId{0})},
      {std::string(kWeb), format_message(language, MessageId{1})},
      {std::string(kQuit), format_message(language, MessageId{2})},
  };
}

void on_tray_menu_event(ShellApp& app, std::string_view id, const std::function<void()>& quit) {
  if (id == kWeb) {
    // Before the engine is registered this item does nothing.
    if (auto engine = app.engine()) spawn_engine_task(*engine, "tray_web_task", tray_web_task);
  } else if (id == kOpen) {
    show_main_window(app);
  } else if (id == kQuit) {
    quit();
  }
}

Result<void> create_tray(ShellApp& app, std::function<void()> quit) {
  const UiLanguage language = current_ui_language();
  TrayIconSpec request;
  request.name = kProductIdentifier;
  request.title = app_name(language);
  request.items = build_tray_menu(language);
  request.secondary_item = kOpen;
  // Without the application's icon the tray still gives the way back to the window.
  const auto& icon = app.context().default_window_icon;
  // The picture and its folder are set only when both the icon and the local folder exist;
  // otherwise neither is set.
  if (auto local = local_app_dir(); icon && local) {
    request.picture = TrayPicture{icon->width, icon->height, icon->rgba};
    request.picture_dir = *local / "tray";
  }
  // `app` is held by reference, so the ShellApp must stay alive for as long as this callback can
  // be called.
  request.on_item = [&app, quit = std::move(quit)](const std::string& id) {
    on_tray_menu_event(app, id, quit);
  };
  return create_tray_icon(std::move(request));
}

void relabel_tray() {
  const UiLanguage language = current_ui_language();
  update_tray_icon(app_name(language), build_tray_menu(language));
}

}  // namespace velquist
