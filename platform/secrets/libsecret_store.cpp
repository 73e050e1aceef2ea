/*
 * Implements SecretStore over libsecret's synchronous password calls, keyed by one "origin" string
 * attribute under a fixed schema. Each call gets a Deadline, whose timer thread cancels the call's
 * GCancellable if the call has not finished within the limit. call_error then tells a timeout
 * apart from an ordinary libsecret failure.
 */
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/product.h"
#include "platform/secrets/secret_store.h"

namespace velquist {
namespace {

const SecretSchema* token_schema() {
  // Static, so the pointer stays valid for every call. The entry with a null name ends the
  // attribute list.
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
  // Takes ownership of the GError and frees it; a null error yields only the `what` text.
  std::string text = what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return Error::message(text);
}

// A cancellable that cancels itself once `limit` has passed, for one synchronous call.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    try {
      timer_ = std::thread([this, limit] {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a destructor that finished before the wait
        // began, so only a real timeout cancels the call.
        if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
          expired_ = true;
          g_cancellable_cancel(cancellable_);
        }
      });
    } catch (const std::exception&) {
      // Without a timer thread the call cannot be bounded; it is not made at all.
      g_cancellable_cancel(cancellable_);
      expired_ = true;
    }
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      // Setting done_ under the lock, then joining before the unref, ensures that the timer thread
      // never touches a released cancellable.
      done_ = true;
    }
    finished_.notify_one();
    if (timer_.joinable()) timer_.join();
    g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  // Whether the call was cancelled for taking too long. Read after the call returned.
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool expired_ = false;
  std::thread timer_;
};

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds limit) : limit_(limit) {}

  Result<std::optional<std::string>> lookup(const std::string& origin) override {
    GError* error = nullptr;
    Deadline deadline(limit_);
    gchar* secret = secret_password_lookup_sync(token_schema(), deadline.cancellable(), &error,
                                                "origin", origin.c_str(), nullptr);
    if (error != nullptr) return fail(call_error(error, deadline, "cannot read the keyring"));
    // A null result with no error means there is no entry for this origin.
    if (secret == nullptr) return std::nullopt;
    std::string value = secret;
    secret_password_free(secret);
    return value;
  }

  Result<void> store(const std::string& origin, const std::string& secret) override {
    GError* error = nullptr;
    // The label that keyring managers show, of the form "<product name> device token (<origin>)".
    const std::string label = std::string(kProductName) + " device token (" + origin + ")";
    Deadline deadline(limit_);
    const gboolean ok = secret_password_store_sync(
        token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
        deadline.cancellable(), &error, "origin", origin.c_str(), nullptr);
    if (!ok || error != nullptr) {
      return fail(call_error(error, deadline, "cannot write to the keyring"));
    }
    return {};
  }

  Result<void> clear(const std::string& origin) override {
    GError* error = nullptr;
    Deadline deadline(limit_);
    secret_password_clear_sync(token_schema(), deadline.cancellable(), &error, "origin",
                               origin.c_str(), nullptr);
    // Only a GError counts as failure, so clearing an origin that has no entry succeeds.
    if (error != nullptr) {
      return fail(call_error(error, deadline, "cannot clear the keyring entry"));
    }
    return {};
  }

 private:
  Error call_error(GError* error, Deadline& deadline, const char* what) const {
    // Once the deadline has fired, the GError is discarded and the message names the limit
    // instead, for example "within 5000 ms" for the default.
    if (!deadline.expired()) return take_error(error, what);
    g_error_free(error);
    return Error::message(std::string(what) + ": the Secret Service did not answer within " +
                          std::to_string(limit_.count()) + " ms");
  }

  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<SecretStore> make_desktop_secret_store(std::chrono::milliseconds limit) {
  return std::make_unique<LibsecretStore>(limit);
}

}  // namespace velquist
