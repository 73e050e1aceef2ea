#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "app/context/command_permissions.h"
#include "base/error.h"

namespace velquist {

class RightsTable;

// The server origins whose remote UI got its command rights in this process. Only grows.
class GrantedOrigins {
 public:
  [[nodiscard]] std::set<std::string> origins() const;

 private:
  friend Result<void> grant_remote_origin(GrantedOrigins&, RightsTable&, std::string_view);
  mutable std::mutex mutex_;
  std::set<std::string> origins_;
};

// The capability of the n-th granted origin: the 22 remote commands and the event functions
// for the pages under "<origin>/desktop/" in the window "main".
Capability remote_ui_capability(const std::string& origin, std::size_t n);

// Gives the origin of the server address `url` its remote UI rights, once per origin. Fails
// with message 72 or 73 for an address that is no http(s) URL; nothing changes then.
Result<void> grant_remote_origin(GrantedOrigins& granted, RightsTable& rights,
                                 std::string_view url);

}  // namespace velquist
