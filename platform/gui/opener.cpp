#include <gio/gio.h>

#include <cstdio>

#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"

namespace velquist {

void open_uri_in_default_handler(const std::string& uri) {
  post_to_gui([uri] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The address can carry a one-time pass phrase: it stays out of the log.
      std::fprintf(stderr, "ブラウザを開けませんでした: %s\n",
                   error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
    }
  });
}

}  // namespace velquist
