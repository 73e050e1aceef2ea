#pragma once

#include <optional>
#include <vector>

#include "app/context/command_permissions.h"
#include "app/context/content_policy.h"
#include "app/context/product_config.h"
#include "platform/webview/window_icon.h"

namespace velquist {

// Everything the shell is built with; made once at start and never changed.
struct AppContext {
  ProductConfig config;
  PageAssets assets;
  std::vector<CommandRight> local_rights;
  // Absent when the embedded icon cannot be decoded; nothing reports that.
  std::optional<IconImage> default_window_icon;
};

AppContext generate_app_context();

}  // namespace velquist
