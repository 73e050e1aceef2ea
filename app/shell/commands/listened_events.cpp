/*
 * Keeps the current document's event names in a sorted set, refusing over-long names and new names
 * beyond kMaxNames; unlisten of an unknown name does nothing.
 */
#include "app/shell/commands/listened_events.h"

namespace velquist {

Result<void> ListenedEvents::listen(std::string_view event) {
  if (event.size() > kMaxNameBytes) {
    return fail("event:listen: an event name is at most " + std::to_string(kMaxNameBytes) +
                " bytes long");
  }
  // Checked before the count, so re-listening with the set full still succeeds.
  if (names_.contains(event)) return {};
  if (names_.size() >= kMaxNames) {
    return fail("event:listen: a page listens to at most " + std::to_string(kMaxNames) + " events");
  }
  names_.emplace(event);
  return {};
}

void ListenedEvents::unlisten(std::string_view event) {
  if (auto found = names_.find(event); found != names_.end()) names_.erase(found);
}

bool ListenedEvents::contains(std::string_view event) const { return names_.contains(event); }

}  // namespace velquist
