#include "app/shell/commands/granted_origins.h"

#include "app/context/product_config.h"
#include "app/shell/commands/rights.h"
#include "core/url/server_url.h"

namespace velquist {

std::optional<std::string> GrantedOrigins::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

Capability remote_ui_capability(const std::string& origin, std::size_t n) {
  return Capability{
      .identifier = "remote-ui-" + std::to_string(n),
      .description = "",
      .local = false,
      .remote_patterns = {origin + "/desktop/*"},
      .windows = {std::string(kMainWindow)},
      .permissions = {"allow-app-version",
                      "allow-get-status",
                      "allow-start-pairing",
                      "allow-cancel-pairing",
                      "allow-sign-out",
                      "allow-save-settings",
                      "allow-arm-late-now",
                      "allow-cancel-capture",
                      "allow-retake-capture",
                      "allow-post-staged",
                      "allow-open-web",
                      "allow-start-guest",
                      "allow-open-register",
                      "allow-begin-web-link",
                      "allow-dismiss-osc-hint",
                      "allow-get-last-clip",
                      "allow-dismiss-last-clip",
                      "allow-get-autostart",
                      "allow-set-autostart",
                      "allow-set-analytics-consent",
                      "allow-track-event",
                      "allow-take-telemetry",
                      std::string(kDefaultEventPermissions)},
  };
}

Result<std::string> grant_configured_origin(GrantedOrigins& granted, RightsTable& rights,
                                            const std::function<std::string()>& configured) {
  // Held from the read to the exchange: a change of the address stored meanwhile would
  // otherwise be granted first and then lose its rights to the older address read here. Also
  // one origin never gets two capabilities and no two grants number alike. Lock order: this
  // lock, then the engine's or the rights table's.
  std::lock_guard lock(granted.mutex_);
  std::string url = configured();
  if (granted.read_hook_) granted.read_hook_();
  auto valid = validate_server_url(url);
  if (!valid) return fail(valid.error());
  std::string origin = url_origin(*valid);
  if (granted.origin_ == origin) return url;
  Capability capability = remote_ui_capability(origin, ++granted.grants_);
  if (granted.origin_) rights.withdraw_capability(granted.capability_);
  rights.add_capability(capability);
  granted.origin_ = std::move(origin);
  granted.capability_ = std::move(capability.identifier);
  return url;
}

Result<void> grant_remote_origin(GrantedOrigins& granted, RightsTable& rights,
                                 std::string_view url) {
  auto done = grant_configured_origin(granted, rights, [url] { return std::string(url); });
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velquist
