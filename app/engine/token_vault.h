#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velquist {

class SecretStore;

// Keeps the device token in the keyring under the origin of the server it was issued by, and
// remembers what it last stored so that unchanged saves (every settings write) cost no
// keyring round trip. Without a keyring the token stays in memory only; it is never written
// anywhere in clear.
class TokenVault {
 public:
  explicit TokenVault(SecretStore& store) : store_(store) {}

  // The token stored for the origin of `server_url`, if any.
  std::optional<std::string> load(const std::string& server_url);
  // Makes the keyring hold exactly `token` for the origin of `server_url` (nothing when
  // absent), and removes the entry of a server previously saved for.
  void save(const std::string& server_url, const std::optional<std::string>& token);

 private:
  struct Entry {
    std::string origin;
    std::optional<std::string> token;
  };

  SecretStore& store_;
  std::mutex mutex_;
  std::optional<Entry> last_;
  bool warned_ = false;
};

}  // namespace velquist
