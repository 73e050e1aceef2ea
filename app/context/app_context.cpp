#include "app/context/app_context.h"

namespace velquist {

AppContext generate_app_context() {
  return AppContext{ProductConfig{}, PageAssets(embedded_assets()),
                    resolve_capability(local_ui_capability())};
}

}  // namespace velquist
