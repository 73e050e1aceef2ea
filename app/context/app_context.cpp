/*
 * Builds the shell's one AppContext from the embedded assets, the resolved rights of the local UI
 * capability and the first embedded icon that decodes.
 */
#include "app/context/app_context.h"

namespace velquist {

namespace {

std::optional<IconImage> application_icon() {
  for (const EmbeddedAsset& icon : embedded_icons()) {
    if (auto decoded = decode_icon_png(icon.bytes)) return std::move(*decoded);
  }
  return std::nullopt;
}

}  // namespace

AppContext generate_app_context() {
  return AppContext{ProductConfig{}, PageAssets(embedded_assets()),
                    resolve_capability(local_ui_capability()), application_icon()};
}

}  // namespace velquist
