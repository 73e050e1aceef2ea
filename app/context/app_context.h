#pragma once

#include <vector>

#include "app/context/command_permissions.h"
#include "app/context/content_policy.h"
#include "app/context/product_config.h"

namespace velquist {

// Everything the shell is built with; made once at start and never changed.
struct AppContext {
  ProductConfig config;
  PageAssets assets;
  std::vector<CommandRight> local_rights;
};

AppContext generate_app_context();

}  // namespace velquist
