#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velquist {

class SecretStore;

// Why the settings are written, as far as the keyring's entry is concerned.
enum class TokenWrite {
  Update,   // any change of the settings
  SignOut,  // the user (or a 401) signed this PC out: the entry goes whatever is known of it
};

// Keeps the device token in the keyring under the origin of the server it was issued by, and
// remembers what it last stored so that unchanged saves (every settings write) cost no
// keyring round trip. Without a keyring the token stays in memory only; it is never written
// anywhere in clear.
//
// A look-up that failed (a locked keyring, a Secret Service not answering yet) leaves the
// entry unknown: it may hold a token the tool did not get. Until a look-up succeeds, no save
// clears it or writes over it, except a sign-out or a move to another server; so a keyring
// that fails once at start never signs the PC out.
class TokenVault {
 public:
  explicit TokenVault(SecretStore& store) : store_(store) {}

  // The token stored for the origin of `server_url`, if any.
  std::optional<std::string> load(const std::string& server_url);
  // Makes the keyring hold exactly `token` for the origin of `server_url` (nothing when
  // absent), and removes the entry of a server previously saved for. A save the keyring
  // refused is not tried again until the token or the server changes.
  void save(const std::string& server_url, const std::optional<std::string>& token,
            TokenWrite why = TokenWrite::Update);

 private:
  struct Entry {
    std::string origin;
    std::optional<std::string> token;
    bool operator==(const Entry&) const = default;
  };

  void warn_once(const std::string& error_text);

  SecretStore& store_;
  std::mutex mutex_;
  std::optional<Entry> last_;                  // what the keyring is known to hold
  std::optional<std::string> unknown_origin_;  // whose look-up failed
  std::optional<Entry> refused_;               // the last save the keyring failed
  bool warned_ = false;
};

}  // namespace velquist
