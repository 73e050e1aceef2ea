#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// The events the main window's current document listens to. Bounded, so that a page
// registering new names in a loop cannot grow the program: it holds at most kMaxNames names of
// at most kMaxNameBytes bytes each, far above the program's own events ("status",
// "telemetry") and whatever a page emits to itself.
class ListenedEvents {
 public:
  static constexpr std::size_t kMaxNames = 64;
  static constexpr std::size_t kMaxNameBytes = 128;

  // Adds `event`; a name already held is no new entry and always succeeds. A name over the
  // length limit, or a new name while kMaxNames are held, fails and is not kept.
  Result<void> listen(std::string_view event);
  void unlisten(std::string_view event);
  [[nodiscard]] bool contains(std::string_view event) const;
  [[nodiscard]] std::size_t size() const { return names_.size(); }
  void clear() { names_.clear(); }

 private:
  std::set<std::string, std::less<>> names_;
};

}  // namespace velquist
