#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace velquist {

// The hidden per-user entry the program writes to handle velquist:// links:
// $XDG_DATA_HOME/applications/<identifier>-url.desktop.
Result<std::filesystem::path> user_link_entry_path();

// The install the desktop sends velquist:// links to: the product's entry <identifier>.desktop
// that the desktop reads first among $XDG_DATA_HOME/applications (a user's own install) and
// $XDG_DATA_DIRS/applications (a package's), when it lists x-scheme-handler/velquist in its
// MimeType and its Exec starts a program that exists, named by its full path. None otherwise.
struct InstalledLinkEntry {
  std::filesystem::path program;
  // In $XDG_DATA_HOME/applications, which no package's trigger keeps a handler cache of: a
  // default line in mimeapps.list makes it the handler, and so does the folder's cache
  // (`refresh_link_handler_cache`) where the list cannot be written.
  bool users_own = false;
};
std::optional<InstalledLinkEntry> installed_link_entry();

// Makes the per-user entry the user's default handler of velquist:// links: the one velquist
// line of "[Default Applications]" in $XDG_CONFIG_HOME/mimeapps.list names it first (added when
// missing, the file made when missing). Written as `remove_user_link_handler` writes, and not
// at all when the file already says so.
Result<void> make_user_link_entry_default();

// What becomes of the velquist:// default once the per-user entry is gone.
enum class InstalledDefault {
  // Left to the desktop: a package's entry is the handler through its folder's cache.
  leave,
  // The user's own install's entry <identifier>.desktop is named the default in the same write.
  make,
};

// Undoes what the per-user registration wrote: removes the per-user entry (and the launcher
// `link_entry_program` made for it) and takes its name out of the user's velquist:// default
// and added associations in $XDG_CONFIG_HOME/mimeapps.list. Nothing else of the file changes:
// its other bytes and line ends, its mode, owner and group, a symbolic link in its place (its
// target is written). A file that cannot be written so (read-only, another user's, of a group
// the user is not in, with other hard links, a link that leads nowhere) is left whole, and so
// is the entry it names; the error says why.
Result<void> remove_user_link_handler(InstalledDefault then = InstalledDefault::leave);

// Removes the per-user entry as `remove_user_link_handler` does when the program its Exec
// starts no longer exists (its build tree was deleted); xdg-open on a desktop it does not know
// would still run it. An entry whose program exists, or that cannot be read, stays.
Result<void> remove_stale_user_link_handler();

}  // namespace velquist
