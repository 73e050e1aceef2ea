/*
 * Builds the content policy for embedded pages and serves the assets through PageAssets. The
 * constructor hashes each ".js" asset once. serve finds an asset by its exact key and fills the
 * HTML nonce placeholders with freshly drawn nonces. It then joins those nonces and the stored
 * hashes into that response's policy.
 */
#include "app/context/content_policy.h"

#include "app/context/product_config.h"
#include "base/text.h"
#include "platform/webview/page_security.h"

namespace velquist {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test comes first so that substr is never given an offset larger than a shorter text.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string stored_content_policy() {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "connect-src " +
         std::string(kIpcSources) + "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string script_hash(std::string_view bytes) { return "'sha256-" + sha256_base64(bytes) + "'"; }

std::string page_policy(const std::string& style_nonce,
                        const std::optional<std::string>& script_nonce,
                        const std::vector<std::string>& script_hashes) {
  std::string policy = stored_content_policy();
  const std::string style = "style-src 'self' 'unsafe-inline'";
  // The stored policy must contain this exact style-src text. Otherwise find returns npos and
  // std::string::replace throws out_of_range.
  policy.replace(policy.find(style), style.size(), style + " 'nonce-" + style_nonce + "'");
  policy += "; script-src 'self'";
  if (script_nonce) policy += " 'nonce-" + *script_nonce + "'";
  // With script nonce "abc" and one hash, the tail reads "script-src 'self' 'nonce-abc'
  // 'sha256-…'".
  for (const std::string& hash : script_hashes) policy += " " + hash;
  return policy;
}

std::string asset_content_type(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

PageAssets::PageAssets(std::span<const EmbeddedAsset> assets) : assets_(assets) {
  for (const EmbeddedAsset& asset : assets_) {
    if (ends_with(asset.key, ".js")) script_hashes_.push_back(script_hash(asset.bytes));
  }
}

std::optional<Result<ServedAsset>> PageAssets::serve(std::string_view path) const {
  for (const EmbeddedAsset& asset : assets_) {
    if (asset.key != path) continue;
    ServedAsset served{std::string(asset.bytes), asset_content_type(asset.key), std::nullopt};
    // Non-HTML assets are returned as they are, with no nonce substitution and no policy.
    if (served.content_type != "text/html") return served;
    auto style_nonce = random_nonce();
    if (!style_nonce) return fail(style_nonce.error());
    replace_all(served.body, kStyleNoncePlaceholder, *style_nonce);
    std::optional<std::string> script_nonce;
    // The second nonce is drawn only when the page carries the script placeholder, so a page
    // without one gets no script nonce in its policy.
    if (served.body.find(kScriptNoncePlaceholder) != std::string::npos) {
      auto drawn = random_nonce();
      if (!drawn) return fail(drawn.error());
      script_nonce = *drawn;
      replace_all(served.body, kScriptNoncePlaceholder, *script_nonce);
    }
    served.policy = page_policy(*style_nonce, script_nonce, script_hashes_);
    return served;
  }
  return std::nullopt;
}

}  // namespace velquist
