#include <gio/gio.h>

#include <string>
#include <utility>

#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"

namespace velquist {

void open_uri_in_default_handler(const std::string& uri,
                                 std::function<void(const std::string& line)> report) {
  post_to_gui([uri, report = std::move(report)] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The address can carry a one-time pass phrase: it stays out of the log.
      report(std::string("ブラウザを開けませんでした: ") +
             (error != nullptr ? error->message : "unknown error"));
      g_clear_error(&error);
    }
  });
}

}  // namespace velquist
