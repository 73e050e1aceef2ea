/*
 * Begins and completes pairing through the browser. start_web_link makes a random pass phrase,
 * stores it with a deadline in the current account's state and opens the service's device page
 * carrying it. A deep link the service opens later is checked by check_deep_link, then
 * handle_deep_link matches it against the stored phrase and, on a match, redeems it through
 * redeem_web_link. The stored phrase and deadline are cleared once a link is taken or found
 * expired. link_redeem_running is set in that same hold and cleared by RedeemGuard, and while it
 * is set no second redemption starts.
 */
#include "app/engine/account/web_link.h"

#include <array>

#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/account/link_redemption.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/shell_port.h"
#include "base/messages.h"
#include "core/url/server_url.h"
#include "core/url/url_form.h"
#include "platform/desktop/secure_random.h"

namespace velquist {
namespace {

// Links arrive from outside (any page can open one, over and over): their lines go through the
// engine's bound.
constexpr const char* kMalformedLine =
    "接続先が違う、または形式が正しくない接続リンクを無視しました";
constexpr const char* kMismatchLine = "合言葉が合わない接続リンクを無視しました";
constexpr const char* kNotWaitingLine = "接続待ちでないときの接続リンクを無視しました";

// Bounds on the query values: a code of 1 to 128 token characters, and a pass phrase of 16 to 64.
constexpr std::size_t kMaxCodeLength = 128;
constexpr std::size_t kMinSecretLength = 16;
constexpr std::size_t kMaxSecretLength = 64;

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Compares without stopping at the first difference, so the time taken says nothing about
// how much of a guessed phrase was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Each differing bit sets a bit in `difference`, which is tested only after every byte. For "ab"
  // against "ax" the second XOR is nonzero, so the result is false even though the first byte
  // matched.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

enum class Gate { Redeem, Mismatch, NotWaiting };

// Clears `link_redeem_running` however the redemption ends, before the outcome is reported.
class RedeemGuard {
 public:
  // Made only after the hold that set link_redeem_running. Its destructor takes the engine lock,
  // so it must be destroyed with no lock held.
  explicit RedeemGuard(Engine& engine) : engine_(engine) {}
  RedeemGuard(const RedeemGuard&) = delete;
  RedeemGuard& operator=(const RedeemGuard&) = delete;
  ~RedeemGuard() { engine_.lock_state()->link_redeem_running = false; }

 private:
  Engine& engine_;
};

}  // namespace

// An empty text passes; check_deep_link rejects an empty code by itself.
bool is_token_text(std::string_view text) {
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_link_secret_text(std::string_view text) {
  return text.size() >= kMinSecretLength && text.size() <= kMaxSecretLength && is_token_text(text);
}

std::string pass_phrase_from_bytes(std::span<const std::uint8_t, kPassPhraseLength> bytes) {
  std::string phrase;
  phrase.reserve(kPassPhraseLength);
  // Byte 200 gives 200 % 57 = 29, the alphabet's 'f'; byte 57 gives index 0, 'A'.
  for (std::uint8_t b : bytes) phrase += kPassPhraseAlphabet[b % kPassPhraseAlphabet.size()];
  return phrase;
}

void start_web_link(Engine& engine) { start_web_link(engine, fill_secure_random); }

void start_web_link(Engine& engine, const RandomFill& random) {
  std::array<std::uint8_t, kPassPhraseLength> bytes{};
  // When the source cannot fill the bytes, no phrase is made: the error is shown and nothing is
  // stored.
  if (!random(bytes)) {
    set_error(engine, Error::message(format_message(MessageId{39})));
    return;
  }
  std::string phrase = pass_phrase_from_bytes(bytes);
  // The raw bytes are zeroed once the phrase is built, so only the phrase holds them from here on.
  bytes.fill(0);

  std::string configured;
  // The account stamp is taken in the same hold as the server URL, so the later hold stores the
  // phrase only if that account is still current.
  AccountStamp begun_for;
  {
    EngineLock state = engine.lock_state();
    configured = state->settings.server_url;
    begun_for = account_stamp(*state);
  }
  // Validated outside the lock; an invalid configured URL shows its error and stores nothing.
  const auto server = validate_server_url(configured);
  if (!server) {
    set_error(engine, server.error());
    return;
  }
  const std::string link = url_origin(*server) + "/device?from=tool&n=" + phrase;

  const std::uint64_t now = now_unix_ms(engine);
  {
    // The pass phrase belongs to the server and account the link was begun for: kept in that
    // account's value, and only while it is still the PC's, so it ends with it.
    std::optional<EngineLock> held = lock_if_current(engine, begun_for);
    if (!held) return;
    AccountState& account = (*held)->of_account;
    // The deadline is counted from the time read before the hold: now 1,000,000 ms gives until
    // 1,300,000 ms.
    account.web_link_until = now + kWebLinkLifetimeMs;
    account.web_link_secret = std::move(phrase);
    account.message.reset();
    account.error.reset();
  }
  // The status is sent and the browser opened only after the hold is released.
  emit_status(engine);
  (void)engine.shell().open_url(link);
}

std::optional<DeepLink> check_deep_link(const Url& link, std::string_view configured_server_url) {
  if (link.scheme() != kDeepLinkScheme || link.host() != "pair") return std::nullopt;

  std::optional<std::string> server;
  std::optional<std::string> code;
  std::optional<std::string> n;
  // A later occurrence overwrites an earlier one, so "code=a&code=b" gives the code "b"; other
  // names are ignored.
  for (auto& [name, value] : parse_form_urlencoded(link.query().value_or(""))) {
    if (name == "server") server = std::move(value);
    if (name == "code") code = std::move(value);
    if (name == "n") n = std::move(value);
  }
  if (!server) return std::nullopt;
  const auto linked = validate_server_url(*server);
  if (!linked) return std::nullopt;
  const auto configured = validate_server_url(configured_server_url);
  // The two servers are compared by origin only, after each passes validation.
  if (!configured || url_origin(*linked) != url_origin(*configured)) return std::nullopt;
  if (!code || code->empty() || code->size() > kMaxCodeLength || !is_token_text(*code)) {
    return std::nullopt;
  }
  // `n` may be absent; handle_deep_link then counts the link as a mismatch while a web link waits.
  if (n && !is_link_secret_text(*n)) return std::nullopt;
  return DeepLink{std::move(*code), std::move(n)};
}

void handle_deep_link(Engine& engine, const Url& link) {
  // Read before the hold and compared again inside it, so a server changed in between drops the
  // link.
  const std::string server = configured_server_url(engine);
  const auto checked = check_deep_link(link, server);
  if (!checked) {
    engine.diagnostics().write(kMalformedLine);
    return;
  }

  Gate gate;
  std::optional<AskedClient> asked;
  {
    EngineLock state = engine.lock_state();
    // A link that arrives while another one is being confirmed or redeemed is dropped silently.
    if (state->link_redeem_running) return;
    // The redemption is asked from the state the link is taken in, on the server it was
    // checked against.
    if (state->settings.server_url != server) {
      engine.diagnostics().write(kMalformedLine);
      return;
    }
    // The redemption client is built without the stored token.
    asked = asked_client(engine, *state, WithToken::No);
    const std::uint64_t now = now_unix_ms(engine);
    // Waiting means a deadline exists and has not been reached; at exactly the deadline the link
    // counts as not waiting.
    if (state->of_account.web_link_until && now < *state->of_account.web_link_until) {
      if (state->of_account.web_link_secret && checked->n &&
          same_secret(*checked->n, *state->of_account.web_link_secret)) {
        // The phrase is cleared in the same hold that sets link_redeem_running, so the same link
        // cannot be redeemed twice.
        state->of_account.web_link_until.reset();
        state->of_account.web_link_secret.reset();
        state->link_redeem_running = true;
        gate = Gate::Redeem;
      } else {
        // A mismatch leaves the pending phrase and deadline as they are, so a wrong link does not
        // end the wait.
        gate = Gate::Mismatch;
      }
    } else {
      // No web link was pending, or its deadline has passed: whatever is left of it is cleared.
      state->of_account.web_link_until.reset();
      state->of_account.web_link_secret.reset();
      gate = Gate::NotWaiting;
    }
  }

  switch (gate) {
    case Gate::Mismatch:
      engine.diagnostics().write(kMismatchLine);
      return;
    case Gate::NotWaiting:
      engine.diagnostics().write(kNotWaitingLine);
      set_notice(engine, format_message(MessageId{38}));
      return;
    case Gate::Redeem:
      break;
  }

  // The lambda's scope destroys the guard, clearing link_redeem_running, before the outcome is
  // reported below.
  Result<RedeemOutcome> outcome = [&] {
    RedeemGuard guard(engine);
    return redeem_web_link(engine, *asked, checked->code);
  }();
  if (!outcome) {
    // An error is reported against the state the link was taken in; Connected and Dropped show
    // nothing here.
    set_reply_error(engine, asked->asked, outcome.error());
  } else if (*outcome == RedeemOutcome::Declined) {
    set_notice(engine, format_message(MessageId{35}));
  }
}

}  // namespace velquist
