#include <libnotify/notify.h>

#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"

namespace velquist {

void toast_init(const std::string& app_name) { notify_init(app_name.c_str()); }

void show_desktop_toast(const std::string& title, const std::string& body) {
  post_to_gui([title, body] {
    if (!notify_is_initted()) return;
    NotifyNotification* toast = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_show(toast, nullptr);
    g_object_unref(toast);
  });
}

}  // namespace velquist
