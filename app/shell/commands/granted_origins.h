#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/context/command_permissions.h"
#include "base/error.h"

namespace velquist {

class RightsTable;

// The server origin whose remote UI holds the command rights: the one granted last. The
// configured address is read, or stored, and its origin granted in one hold of this lock, so
// the last grant is always the configured server's: a new origin's grant ends the old one's.
class GrantedOrigins {
 public:
  [[nodiscard]] std::optional<std::string> origin() const;
  // For tests: runs between the address's read and its grant, with the grants held.
  void set_read_hook(std::function<void()> hook) { read_hook_ = std::move(hook); }

 private:
  friend Result<std::string> grant_configured_origin(GrantedOrigins&, RightsTable&,
                                                     const std::function<std::string()>&);
  mutable std::mutex mutex_;
  std::function<void()> read_hook_;
  std::optional<std::string> origin_;
  std::string capability_;  // the identifier of its capability
  std::size_t grants_ = 0;  // numbers the capabilities, so no two share an identifier
};

// The capability of the n-th grant: the 22 remote commands and the event functions
// for the pages under "<origin>/desktop/" in the window "main".
Capability remote_ui_capability(const std::string& origin, std::size_t n);

// The one way to the remote UI rights: `configured` reads the configured server address (or
// stores a new one and returns it), and that address's origin gets the rights, taken from the
// origin that held them (nothing when it holds them already), all in one hold of the grants.
// Returns the address. Fails with message 72 or 73 for an address that is no http(s) URL;
// no rights change then. `configured` may take the engine's lock, never the other way round.
Result<std::string> grant_configured_origin(GrantedOrigins& granted, RightsTable& rights,
                                            const std::function<std::string()>& configured);
// The same for an address known beforehand.
Result<void> grant_remote_origin(GrantedOrigins& granted, RightsTable& rights,
                                 std::string_view url);

}  // namespace velquist
