#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace velquist {

// Per-user protected storage of the device token, one entry per server origin, so a token is
// only ever handed back for the server it was issued by.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> lookup(const std::string& origin) = 0;
  virtual Result<void> store(const std::string& origin, const std::string& secret) = 0;
  virtual Result<void> clear(const std::string& origin) = 0;
};

// The desktop's Secret Service (gnome-keyring, KWallet, ...) through libsecret, under a schema
// named after the product identifier. Fails when no Secret Service answers on the session bus.
std::unique_ptr<SecretStore> make_desktop_secret_store();

// Keeps secrets in this process only (tests, or a desktop without a Secret Service).
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& origin) override;
  Result<void> store(const std::string& origin, const std::string& secret) override;
  Result<void> clear(const std::string& origin) override;

 private:
  std::optional<std::string> origin_;
  std::string secret_;
};

}  // namespace velquist
