/*
 * Builds an allow/deny manifest from the command names and expands a capability's permission
 * identifiers into CommandRights. resolve_capability looks up each identifier through
 * resolve_permission, which checks the shell's event set before the cached manifest. It then emits
 * one right per command, window and page context.
 */
#include "app/context/command_permissions.h"

#include <algorithm>

#include "app/context/product_config.h"

namespace velquist {

namespace {

std::string permission_suffix(std::string_view command) {
  std::string out(command);
  // Identifiers use hyphens, so "set_server_url" gives the suffix "set-server-url", while the
  // command stored in the entry keeps its underscores.
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

const std::vector<CommandPermission>& command_manifest() {
  // Built on the first call and reused afterwards. Initialisation of a function-local static runs
  // once, even across threads.
  static const std::vector<CommandPermission> manifest = [] {
    std::vector<CommandPermission> out;
    for (std::string_view command : kCommandNames) {
      out.push_back({"allow-" + permission_suffix(command), {std::string(command)}, {}});
      out.push_back({"deny-" + permission_suffix(command), {}, {std::string(command)}});
    }
    return out;
  }();
  return manifest;
}

std::optional<CommandPermission> resolve_permission(std::string_view identifier) {
  // The event set is built here rather than stored in the manifest, so it is matched first and
  // never has denied commands.
  if (identifier == kDefaultEventPermissions) {
    CommandPermission events{std::string(identifier), {}, {}};
    for (std::string_view name : kEventFunctions) events.allowed.emplace_back(name);
    return events;
  }
  for (const CommandPermission& permission : command_manifest()) {
    if (permission.identifier == identifier) return permission;
  }
  return std::nullopt;
}

const Capability& local_ui_capability() {
  static const Capability capability{
      .identifier = "local-ui",
      .description = "",
      .local = true,
      .remote_patterns = {},
      .windows = {std::string(kMainWindow)},
      .permissions = {"allow-app-version", "allow-get-status", "allow-retry-remote",
                      "allow-set-server-url"},
  };
  return capability;
}

std::vector<CommandRight> resolve_capability(const Capability& capability) {
  std::vector<CommandRight> rights;
  for (const std::string& identifier : capability.permissions) {
    auto permission = resolve_permission(identifier);
    // An unknown identifier is skipped, so it grants nothing rather than failing the whole
    // capability.
    if (!permission) continue;
    for (const std::string& window : capability.windows) {
      // For each window, a local capability adds one own-pages right per command and each remote
      // pattern adds one more. For example, a local capability with two patterns gives three
      // rights per command per window.
      auto add = [&](const std::string& command, bool deny) {
        if (capability.local) {
          rights.push_back({command, true, "", window, deny});
        }
        for (const std::string& pattern : capability.remote_patterns) {
          rights.push_back({command, false, pattern, window, deny});
        }
      };
      for (const std::string& command : permission->allowed) add(command, false);
      for (const std::string& command : permission->denied) add(command, true);
    }
  }
  return rights;
}

}  // namespace velquist
