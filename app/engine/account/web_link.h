#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/engine/state/engine.h"
#include "core/url/url.h"

namespace velquist {

// The scheme of the links the service sends back to the tool: velquist://pair?...
inline constexpr std::string_view kDeepLinkScheme = "velquist";
// 57 characters that cannot be mistaken for one another (no I, O or l; no 0 or 1).
inline constexpr std::string_view kPassPhraseAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kPassPhraseLength = 32;
// How long a web link waits for the browser to come back.
inline constexpr std::uint64_t kWebLinkLifetimeMs = 300'000;

// True when every byte is an ASCII letter, an ASCII digit, "-" or "_" (also for "").
bool is_token_text(std::string_view text);
// A pass phrase as a link may carry it: 16 to 64 bytes of token text.
bool is_link_secret_text(std::string_view text);

// The pass phrase made from 32 random bytes: character i is the alphabet entry at byte i % 57.
std::string pass_phrase_from_bytes(std::span<const std::uint8_t, kPassPhraseLength> bytes);

// Fills its span with cryptographically secure random bytes; false when it could not.
using RandomFill = std::function<bool(std::span<std::uint8_t>)>;

// Begins a web link: a fresh pass phrase kept for five minutes, then the service's device page
// "{origin}/device?from=tool&n={phrase}" opened in the browser. Every outcome is reported
// through the status. Call without the engine lock.
void start_web_link(Engine& engine);
// The same with another random source (tests).
void start_web_link(Engine& engine, const RandomFill& random);

// What a well-formed deep link for the configured server carries.
struct DeepLink {
  std::string code;
  std::optional<std::string> n;
};

// Checks a deep link against the configured server URL text: scheme, host "pair", a "server"
// of the same origin, a valid "code" and, when present, a valid "n" (last values of the query
// win). Nothing when any check fails.
std::optional<DeepLink> check_deep_link(const Url& link, std::string_view configured_server_url);

// Handles one deep link: a link that matches the pending web link's pass phrase is redeemed
// (at most one redemption at a time); others are dropped with a diagnostic line that never
// holds the link, the code or the phrase. Call without the engine lock.
void handle_deep_link(Engine& engine, const Url& link);

}  // namespace velquist
