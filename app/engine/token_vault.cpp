#include "app/engine/token_vault.h"

#include <cstdio>

#include "core/url/server_url.h"
#include "platform/secrets/secret_store.h"

namespace velquist {
namespace {

// The keyring entry's key: the server's origin, or the address as it stands when it does not
// parse (such a server is never reached, but its token must still not move to another).
std::string origin_of(const std::string& server_url) {
  auto url = Url::parse(server_url);
  return url ? url_origin(*url) : server_url;
}

}  // namespace

std::optional<std::string> TokenVault::load(const std::string& server_url) {
  const std::string origin = origin_of(server_url);
  std::lock_guard lock(mutex_);
  auto found = store_.lookup(origin);
  if (!found) {
    std::fprintf(stderr, "キーリングからトークンを読めませんでした: %s\n",
                 found.error().full_text().c_str());
    return std::nullopt;
  }
  last_ = Entry{origin, *found};
  return *found;
}

void TokenVault::save(const std::string& server_url, const std::optional<std::string>& token) {
  const std::string origin = origin_of(server_url);
  std::lock_guard lock(mutex_);
  if (last_ && last_->origin == origin && last_->token == token) return;

  Result<void> done = token ? store_.store(origin, *token) : store_.clear(origin);
  if (done && last_ && last_->origin != origin && last_->token) done = store_.clear(last_->origin);
  if (!done) {
    // The keyring's error text never carries the secret.
    if (!warned_) {
      std::fprintf(stderr, "キーリングにトークンを保存できません。トークンはメモリにだけ保持します: %s\n",
                   done.error().full_text().c_str());
      warned_ = true;
    }
    last_.reset();
    return;
  }
  last_ = Entry{origin, token};
}

}  // namespace velquist
