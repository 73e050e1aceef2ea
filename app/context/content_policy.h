#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/embedded_assets.h"
#include "base/error.h"

namespace velquist {

// The policy every embedded page is sent with, before its nonces and hashes are added.
std::string stored_content_policy();

// Placeholders the page's nonce attributes carry until the page is served.
inline constexpr std::string_view kStyleNoncePlaceholder = "__VQ_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__VQ_SCRIPT_NONCE__";

// "'sha256-<Base64 of the digest>'" of a script's exact bytes.
std::string script_hash(std::string_view bytes);

// The policy of one serve: the style nonce joins style-src; script-src is created with 'self'
// (external scripts of our own), the script nonce when the page has one, and the hashes.
std::string page_policy(const std::string& style_nonce,
                        const std::optional<std::string>& script_nonce,
                        const std::vector<std::string>& script_hashes);

// One answer of our URI scheme.
struct ServedAsset {
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;  // HTML pages only
};

// The embedded pages, served with their policy. Script hashes are taken once from the bytes
// that are served, so they always match.
class PageAssets {
 public:
  explicit PageAssets(std::span<const EmbeddedAsset> assets);

  // The asset at `path`, an HTML page with fresh nonces in it and in its policy; nothing for
  // an unknown path; an error when no nonce could be drawn.
  [[nodiscard]] std::optional<Result<ServedAsset>> serve(std::string_view path) const;
  [[nodiscard]] const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::vector<std::string> script_hashes_;
};

// The content type our scheme sends for a key, by its extension.
std::string asset_content_type(std::string_view key);

}  // namespace velquist
