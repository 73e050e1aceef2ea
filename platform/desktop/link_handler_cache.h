#pragma once

#include "base/error.h"

namespace velquist {

// Keeps the velquist:// line of the handler cache $XDG_DATA_HOME/applications/mimeinfo.cache
// naming this user's entries there that take velquist:// links (a user's own install's
// <identifier>.desktop first, then the per-user <identifier>-url.desktop), as
// update-desktop-database writes it: GLib's openers (gio open, and xdg-open under GNOME or
// XFCE) find an entry of that folder only through this cache or a default in mimeapps.list,
// which a read-only or dangling list cannot give. Other entries the line names and every
// other byte stay; the cache is made (mode 0644) only when it has an entry to name, and
// written only when the line changes.
Result<void> refresh_link_handler_cache();

}  // namespace velquist
