#include "platform/secrets/secret_store.h"

namespace velquist {

// Holds a single entry. Storing under a new origin replaces the previous entry, and lookup or
// clear for any other origin finds nothing.
Result<std::optional<std::string>> MemorySecretStore::lookup(const std::string& origin) {
  if (origin_ == origin) return secret_;
  return std::nullopt;
}

Result<void> MemorySecretStore::store(const std::string& origin, const std::string& secret) {
  origin_ = origin;
  secret_ = secret;
  return {};
}

Result<void> MemorySecretStore::clear(const std::string& origin) {
  if (origin_ == origin) {
    origin_.reset();
    secret_.clear();
  }
  return {};
}

}  // namespace velquist
