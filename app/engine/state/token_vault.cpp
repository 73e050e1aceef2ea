#include "app/engine/state/token_vault.h"

#include "base/diagnostic_lines.h"
#include "core/service/device_token.h"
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
    write_unbounded_line("キーリングからトークンを読めませんでした: " + found.error().full_text());
    unknown_origin_ = origin;
    return std::nullopt;
  }
  last_ = Entry{origin, *found};
  unknown_origin_.reset();
  if (!*found) return std::nullopt;
  if (auto usable = check_device_token(**found); !usable) {
    // Every request would fail with it while the PC looked paired: better paired anew. The
    // next save clears the entry.
    write_unbounded_line("キーリングのトークンは使えないので捨てます: " +
                         usable.error().full_text());
    return std::nullopt;
  }
  return *found;
}

void TokenVault::save(const std::string& server_url, const std::optional<std::string>& token,
                      TokenWrite why) {
  const Entry wanted{origin_of(server_url), token};
  std::lock_guard lock(mutex_);
  if (last_ == wanted || refused_ == wanted) return;

  if (unknown_origin_ == wanted.origin && why == TokenWrite::Update) {
    // The entry may hold the token the failed look-up missed: leave it alone, unless a new
    // token arrived, which is written once a look-up shows what the entry holds.
    if (!token) return;
    auto found = store_.lookup(wanted.origin);
    if (!found) {
      warn_once(found.error().full_text());
      refused_ = wanted;
      return;
    }
    unknown_origin_.reset();
    last_ = Entry{wanted.origin, *found};
    if (last_ == wanted) return;
  }

  Result<void> done = token ? store_.store(wanted.origin, *token) : store_.clear(wanted.origin);
  if (done) {
    if (unknown_origin_ == wanted.origin) unknown_origin_.reset();
    // Moving to another server clears the entry of the one before, known or not.
    std::optional<std::string> previous;
    if (last_ && last_->origin != wanted.origin && last_->token) previous = last_->origin;
    if (unknown_origin_ && unknown_origin_ != wanted.origin) previous = unknown_origin_;
    if (previous) {
      done = store_.clear(*previous);
      if (done) unknown_origin_.reset();
    }
  }
  if (!done) {
    // The keyring's error text never carries the secret.
    warn_once(done.error().full_text());
    last_.reset();
    refused_ = wanted;
    return;
  }
  last_ = wanted;
  refused_.reset();
}

void TokenVault::warn_once(const std::string& error_text) {
  if (warned_) return;
  write_unbounded_line("キーリングにトークンを保存できません。トークンはメモリにだけ保持します: " +
                       error_text);
  warned_ = true;
}

}  // namespace velquist
