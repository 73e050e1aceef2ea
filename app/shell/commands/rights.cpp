#include "app/shell/commands/rights.h"

#include "app/context/product_config.h"
#include "core/url/server_url.h"
#include "core/url/url.h"

namespace velquist {

CallerPage caller_page(const std::string& url, std::string window) {
  auto parsed = Url::parse(url);
  bool own = parsed && parsed->scheme() == kAssetScheme && parsed->host() == kAssetHost;
  return CallerPage{own, url, std::move(window)};
}

bool matches_remote_pattern(const std::string& pattern, const std::string& url) {
  if (pattern.empty() || pattern.back() != '*') return false;
  auto prefix = Url::parse(std::string_view(pattern).substr(0, pattern.size() - 1));
  auto page = Url::parse(url);
  if (!prefix || !page) return false;
  std::string origin = url_origin(*prefix);
  if (origin == "null" || url_origin(*page) != origin) return false;
  return page->path().starts_with(prefix->path());
}

RightsTable::RightsTable(std::vector<CommandRight> initial) : rights_(std::move(initial)) {}

void RightsTable::add_capability(const Capability& capability) {
  std::vector<CommandRight> added = resolve_capability(capability);
  std::lock_guard lock(mutex_);
  rights_.insert(rights_.end(), added.begin(), added.end());
  capability_ids_.push_back(capability.identifier);
}

bool RightsTable::allows(std::string_view command, const CallerPage& page) const {
  std::lock_guard lock(mutex_);
  bool allowed = false;
  for (const CommandRight& right : rights_) {
    if (right.command != command || right.window != page.window) continue;
    bool matches = right.own_pages
                       ? page.own_page
                       : !page.own_page && matches_remote_pattern(right.remote_pattern, page.url);
    if (!matches) continue;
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
