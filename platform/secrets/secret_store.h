#pragma once

#include <chrono>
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

// How long one keyring call may take: a locked keyring waiting for an unlock prompt, or a
// Secret Service with no prompter, would otherwise hold the caller for ever.
inline constexpr std::chrono::milliseconds kSecretServiceLimit{5000};

// The desktop's Secret Service (gnome-keyring, KWallet, ...) through libsecret, under a schema
// named after the product identifier. Fails when no Secret Service answers on the session bus,
// or when a call has not finished within `limit` (it is then cancelled).
std::unique_ptr<SecretStore> make_desktop_secret_store(
    std::chrono::milliseconds limit = kSecretServiceLimit);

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
