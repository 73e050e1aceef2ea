#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/command_permissions.h"

namespace velquist {

// The page that sent a call, as the program established it (never as the page claims).
struct CallerPage {
  bool own_page = false;  // one of our embedded pages
  std::string url;        // the page's full address
  std::string window;     // the window's label
};

// Our page when the address is on our asset scheme and host, else a remote page.
CallerPage caller_page(const std::string& url, std::string window);

// The rights every call is checked against. Thread-safe: grants add rights from any thread
// while the GTK thread checks calls.
class RightsTable {
 public:
  explicit RightsTable(std::vector<CommandRight> initial);

  // Resolves and adds a capability's rights.
  void add_capability(const Capability& capability);
  // Takes back the rights the capability `identifier` added; nothing when it has none.
  void withdraw_capability(std::string_view identifier);
  // A matching deny refuses; else a matching allow admits; else refused.
  [[nodiscard]] bool allows(std::string_view command, const CallerPage& page) const;
  [[nodiscard]] std::vector<std::string> capability_ids() const;
  [[nodiscard]] std::size_t size() const;

 private:
  // A right and the capability that added it ("" for the initial ones).
  struct HeldRight {
    std::string capability;
    CommandRight right;
  };
  mutable std::mutex mutex_;
  std::vector<HeldRight> rights_;
  std::vector<std::string> capability_ids_;
};

// Whether a page address lies under a pattern "<origin><path prefix>*": same origin and a path
// that begins with the prefix. Both are parsed; no text prefix of the raw address counts.
bool matches_remote_pattern(const std::string& pattern, const std::string& url);

// The refusal a page gets for a call it may not make, the name as sent.
std::string acl_refusal(std::string_view command);

}  // namespace velquist
