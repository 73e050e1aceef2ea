#include <libsecret/secret.h>

#include "base/product.h"
#include "platform/secrets/secret_store.h"

namespace velquist {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      kProductIdentifier,
      SECRET_SCHEMA_NONE,
      {{"origin", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The GError's message never carries the secret: libsecret reports bus and collection
// failures only.
Error take_error(GError* error, const char* what) {
  std::string text = what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return Error::message(text);
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& origin) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "origin",
                                                origin.c_str(), nullptr);
    if (error != nullptr) return fail(take_error(error, "cannot read the keyring"));
    if (secret == nullptr) return std::nullopt;
    std::string value = secret;
    secret_password_free(secret);
    return value;
  }

  Result<void> store(const std::string& origin, const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = std::string(kProductName) + " device token (" + origin + ")";
    const gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT,
                                                   label.c_str(), secret.c_str(), nullptr,
                                                   &error, "origin", origin.c_str(), nullptr);
    if (!ok || error != nullptr) return fail(take_error(error, "cannot write to the keyring"));
    return {};
  }

  Result<void> clear(const std::string& origin) override {
    GError* error = nullptr;
    secret_password_clear_sync(token_schema(), nullptr, &error, "origin", origin.c_str(),
                               nullptr);
    if (error != nullptr) return fail(take_error(error, "cannot clear the keyring entry"));
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_desktop_secret_store() {
  return std::make_unique<LibsecretStore>();
}

}  // namespace velquist
