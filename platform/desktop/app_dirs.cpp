/*
 * Resolves the product's per-user folders from the XDG base-directory variables, falling back to
 * fixed folders under HOME. Each result ends with the product identifier, and nothing is created
 * on disk.
 */
#include "platform/desktop/app_dirs.h"

#include <cstdlib>

#include "base/product.h"

namespace velquist {
namespace {

// XDG base directories must be absolute; a relative value is ignored as the standard says.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    // The variable wins only when it is absolute: XDG_CONFIG_HOME=/cfg gives /cfg/<identifier>.
    return std::filesystem::path(value) / kProductIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return fail(std::string("cannot determine the folder: neither ") + variable +
                " nor HOME is set to an absolute path");
  }
  // With HOME=/home/u and ".local/share", this gives /home/u/.local/share/<identifier>.
  return std::filesystem::path(home) / home_relative / kProductIdentifier;
}

}  // namespace

Result<std::filesystem::path> roaming_app_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> local_app_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> state_app_dir() {
  return xdg_dir("XDG_STATE_HOME", ".local/state");
}

}  // namespace velquist
