#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/context/command_permissions.h"
#include "base/error.h"

namespace velquist {

class RightsTable;

// The server origin whose remote UI holds the command rights: the one granted last. Every
// grant is of the configured server (and "set_server_url" grants the new address before it
// stores it), so the rights follow the server: a new origin's grant ends the old one's.
class GrantedOrigins {
 public:
  [[nodiscard]] std::optional<std::string> origin() const;

 private:
  friend Result<void> grant_remote_origin(GrantedOrigins&, RightsTable&, std::string_view);
  mutable std::mutex mutex_;
  std::optional<std::string> origin_;
  std::string capability_;  // the identifier of its capability
  std::size_t grants_ = 0;  // numbers the capabilities, so no two share an identifier
};

// The capability of the n-th grant: the 22 remote commands and the event functions
// for the pages under "<origin>/desktop/" in the window "main".
Capability remote_ui_capability(const std::string& origin, std::size_t n);

// Gives the origin of the server address `url` its remote UI rights, taking them from the
// origin that held them; nothing when it holds them already. Fails with message 72 or 73 for
// an address that is no http(s) URL; nothing changes then.
Result<void> grant_remote_origin(GrantedOrigins& granted, RightsTable& rights,
                                 std::string_view url);

}  // namespace velquist
