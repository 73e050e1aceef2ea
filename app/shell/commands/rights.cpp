/*
 * Decides whether a page may run a bridge command. `caller_page` sorts the sender into one of our
 * embedded pages or a remote page. `RightsTable` keeps the initial rights and those each
 * capability adds, each tagged with the capability that added it, so a withdrawal removes exactly
 * those. `allows` walks every held right, matching command, window and page kind, and checks
 * remote pages with `matches_remote_pattern`. Grants and withdrawals can come from other threads
 * while checks run, so every member takes the one mutex.
 */
#include "app/shell/commands/rights.h"

#include "app/context/product_config.h"
#include "core/url/server_url.h"
#include "core/url/url.h"

namespace velquist {

CallerPage caller_page(const std::string& url, std::string window) {
  auto parsed = Url::parse(url);
  // An address that fails to parse counts as remote, and it cannot match a remote pattern either,
  // because that parses the address too.
  bool own = parsed && parsed->scheme() == kAssetScheme && parsed->host() == kAssetHost;
  return CallerPage{own, url, std::move(window)};
}

bool matches_remote_pattern(const std::string& pattern, const std::string& url) {
  if (pattern.empty() || pattern.back() != '*') return false;
  auto prefix = Url::parse(std::string_view(pattern).substr(0, pattern.size() - 1));
  auto page = Url::parse(url);
  if (!prefix || !page) return false;
  std::string origin = url_origin(*prefix);
  // Opaque origins serialise as "null", so refusing that text keeps two such addresses from
  // matching each other.
  if (origin == "null" || url_origin(*page) != origin) return false;
  // With prefix "/app/", the page "/app/settings" matches and "/other" does not.
  return page->path().starts_with(prefix->path());
}

RightsTable::RightsTable(std::vector<CommandRight> initial) {
  for (CommandRight& right : initial) rights_.push_back(HeldRight{{}, std::move(right)});
}

void RightsTable::add_capability(const Capability& capability) {
  std::vector<CommandRight> added = resolve_capability(capability);
  std::lock_guard lock(mutex_);
  for (CommandRight& right : added) {
    rights_.push_back(HeldRight{capability.identifier, std::move(right)});
  }
  capability_ids_.push_back(capability.identifier);
}

void RightsTable::withdraw_capability(std::string_view identifier) {
  std::lock_guard lock(mutex_);
  std::erase_if(rights_, [&](const HeldRight& held) { return held.capability == identifier; });
  std::erase(capability_ids_, identifier);
}

bool RightsTable::allows(std::string_view command, const CallerPage& page) const {
  std::lock_guard lock(mutex_);
  bool allowed = false;
  for (const HeldRight& held : rights_) {
    const CommandRight& right = held.right;
    if (right.command != command || right.window != page.window) continue;
    bool matches = right.own_pages
                       ? page.own_page
                       : !page.own_page && matches_remote_pattern(right.remote_pattern, page.url);
    if (!matches) continue;
    // A matching deny returns at once, even after an earlier allow matched, so a deny wins
    // whatever the order of the rights.
    if (right.deny) return false;
    allowed = true;
  }
  return allowed;
}

std::vector<std::string> RightsTable::capability_ids() const {
  std::lock_guard lock(mutex_);
  return capability_ids_;
}

std::size_t RightsTable::size() const {
  std::lock_guard lock(mutex_);
  return rights_.size();
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace velquist
