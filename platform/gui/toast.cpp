#include <libnotify/notify.h>

#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"

namespace velquist {

namespace {

// Set once at start, before the first toast is posted; read on the GTK thread only.
std::string& toast_app_id() {
  static std::string id;
  return id;
}

}  // namespace

void toast_init(const std::string& app_name, const std::string& app_id) {
  toast_app_id() = app_id;
  notify_init(app_name.c_str());
}

void show_desktop_toast(const std::string& title, const std::string& body) {
  post_to_gui([title, body] {
    if (!notify_is_initted()) return;
    const std::string& id = toast_app_id();
    NotifyNotification* toast =
        notify_notification_new(title.c_str(), body.c_str(), id.empty() ? nullptr : id.c_str());
    // The desktop shows the entry's icon and name and groups the tool's toasts under it.
    if (!id.empty()) {
      notify_notification_set_hint(toast, "desktop-entry", g_variant_new_string(id.c_str()));
    }
    notify_notification_show(toast, nullptr);
    g_object_unref(toast);
  });
}

}  // namespace velquist
