#include "app/shell/commands/granted_origins.h"

#include "app/context/product_config.h"
#include "app/shell/commands/rights.h"
#include "core/url/server_url.h"

namespace velquist {

std::set<std::string> GrantedOrigins::origins() const {
  std::lock_guard lock(mutex_);
  return origins_;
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

Result<void> grant_remote_origin(GrantedOrigins& granted, RightsTable& rights,
                                 std::string_view url) {
  auto valid = validate_server_url(url);
  if (!valid) return fail(valid.error());
  std::string origin = url_origin(*valid);
  // Held across the insert and the addition, so one origin never gets two capabilities and
  // no two grants number alike. Lock order: this lock, then the rights table's.
  std::lock_guard lock(granted.mutex_);
  if (!granted.origins_.insert(origin).second) return {};
  rights.add_capability(remote_ui_capability(origin, granted.origins_.size()));
  return {};
}

}  // namespace velquist
