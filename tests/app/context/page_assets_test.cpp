/*
 * Tests the content policy builder and PageAssets over a small fixed asset table, then checks the
 * font lists of every embedded HTML page. stored_content_policy is the base policy. page_policy
 * adds a style nonce to style-src and appends a script-src made of either a script nonce or the
 * given hashes. PageAssets looks up bodies by exact path and types them by extension. Each time it
 * serves a page, it swaps the nonce placeholder for a fresh value and attaches a matching policy;
 * the served script carries none.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/context/content_policy.h"
#include "app/context/embedded_assets.h"
#include "platform/webview/page_security.h"

namespace velquist {
namespace {

// The page's style tag holds the placeholder that serving must replace. offline.js is the table's
// only script, so its hash is the only entry in script_hashes.
const EmbeddedAsset kAssets[] = {
    {"/offline.html",
     "<html><head><style nonce=\"__VQ_STYLE_NONCE__\">b{}</style></head><body>"
     "<script src=\"offline.js\"></script></body></html>"},
    {"/offline.js", "console.log('offline');\n"},
    {"/lockup-light.svg", "<svg/>"},
};

TEST(ContentPolicy, CompletesTheStoredPolicyWithNonceAndHashes) {
  EXPECT_EQ(stored_content_policy(),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "connect-src vqipc: vqipc://localhost; object-src 'none'; base-uri 'none'; "
            "form-action 'none'");
  // "N" becomes 'nonce-N' at the end of style-src. With no script nonce, script-src is 'self' plus
  // the given hashes.
  EXPECT_EQ(page_policy("N", std::nullopt, {"'sha256-H'"}),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' "
            "'nonce-N'; connect-src vqipc: vqipc://localhost; object-src 'none'; base-uri "
            "'none'; form-action 'none'; script-src 'self' 'sha256-H'");
  // With script nonce "S", rfind(';') isolates the last directive, which is script-src 'self'
  // 'nonce-S' and holds no hashes.
  EXPECT_EQ(page_policy("N", "S", {}).substr(page_policy("N", "S", {}).rfind(';')),
            "; script-src 'self' 'nonce-S'");
}

TEST(ContentPolicy, ScriptHashIsTheDigestOfTheServedBytes) {
  // SHA-256("abc"), a published test vector.
  EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  PageAssets assets(kAssets);
  auto js = assets.serve("/offline.js");
  ASSERT_TRUE(js && *js);
  EXPECT_EQ(assets.script_hashes(), std::vector<std::string>{script_hash((*js)->body)});
  // 53 characters: 8 for "'sha256-", 44 base64 characters for the 32-byte digest, and 1 closing
  // quote.
  EXPECT_EQ(assets.script_hashes()[0].size(), 53u);
  EXPECT_EQ((*js)->content_type, "text/javascript");
  EXPECT_FALSE((*js)->policy);
}

TEST(PageAssets, EachServeOfAPageCarriesAFreshNonceInPageAndPolicy) {
  PageAssets assets(kAssets);
  std::string nonces[2];
  for (std::string& nonce : nonces) {
    auto page = assets.serve("/offline.html");
    ASSERT_TRUE(page && *page);
    EXPECT_EQ((*page)->content_type, "text/html");
    EXPECT_EQ((*page)->body.find("__VQ_"), std::string::npos);
    std::smatch in_page;
    // The nonce is read back from the served body, so the test does not rely on how it is made.
    ASSERT_TRUE(std::regex_search((*page)->body, in_page, std::regex("nonce=\"([^\"]+)\"")));
    nonce = in_page[1];
    // The body's nonce must also be in the policy, or the page's inline style would be refused.
    EXPECT_NE((*page)->policy->find("'nonce-" + nonce + "'"), std::string::npos);
    EXPECT_NE((*page)->policy->find(assets.script_hashes()[0]), std::string::npos);
  }
  // Two serves of the same page must not share a nonce.
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(nonces[0].size(), 24u);
}

TEST(PageAssets, TypesByExtensionAndNothingForUnknownPaths) {
  PageAssets assets(kAssets);
  EXPECT_EQ((*assets.serve("/lockup-light.svg"))->content_type, "image/svg+xml");
  EXPECT_FALSE(assets.serve("/missing.html"));
  // Lookups are exact, so a path without the leading slash finds nothing.
  EXPECT_FALSE(assets.serve("offline.html"));
}

// Named fonts cover Japanese only: a list that ends in a generic family lets the engine pick
// whatever installed font has Korean or Chinese glyphs instead of drawing boxes.
TEST(PageAssets, EveryFontListOfOurPagesEndsInAGenericFamily) {
  // Group 1 captures a font or font-family value up to ; or }. Requiring start, ;, { or whitespace
  // before it keeps names like "icon-font" from matching.
  const std::regex font_list(R"((?:^|[;{\s])font(?:-family)?\s*:([^;}]*)[;}])");
  const std::regex generic(R"(,\s*(?:sans-serif|serif|monospace)\s*$)");
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (!asset.key.ends_with(".html")) continue;
    const std::string page(asset.bytes);
    int lists = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), font_list);
         it != std::sregex_iterator(); ++it) {
      const std::string value = (*it)[1];
      // A value with no comma is skipped, so only lists of several families are counted.
      if (value.find(',') == std::string::npos) continue;  // "inherit", a size alone
      ++lists;
      EXPECT_TRUE(std::regex_search(value, generic)) << asset.key << ": " << value;
    }
    // Each page must have at least one list, so a pattern that stops matching anything fails the
    // test instead of passing silently.
    EXPECT_GT(lists, 0) << asset.key;
  }
}

}  // namespace
}  // namespace velquist
