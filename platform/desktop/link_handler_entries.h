#pragma once

#include <filesystem>

#include "base/error.h"

namespace velquist {

// The hidden per-user entry the program writes to handle velquist:// links:
// $XDG_DATA_HOME/applications/<identifier>-url.desktop.
Result<std::filesystem::path> user_link_entry_path();

// True when the desktop already sends velquist:// links to `executable` through an install:
// the product's entry <identifier>.desktop that the desktop reads first among
// $XDG_DATA_HOME/applications (a user's install) and $XDG_DATA_DIRS/applications (a
// package's) names `executable` in its Exec and lists x-scheme-handler/velquist in its
// MimeType. A per-user entry would then only outlive the install and point at a removed
// program.
bool system_entry_opens_links(const std::filesystem::path& executable);

// Makes the per-user entry the user's default handler of velquist:// links: the one velquist
// line of "[Default Applications]" in $XDG_CONFIG_HOME/mimeapps.list names it first (added when
// missing, the file made when missing). Written as `remove_user_link_handler` writes, and not
// at all when the file already says so.
Result<void> make_user_link_entry_default();

// Undoes what the per-user registration wrote: removes the per-user entry and takes its name
// out of the user's velquist:// default and added associations in
// $XDG_CONFIG_HOME/mimeapps.list. Nothing else of the file changes: its other bytes and line
// ends, its mode and owner, a link in its place (its target is written). A file that cannot be
// written so (read-only, another user's, a link that leads nowhere) is left whole, and so is
// the entry it names; the error says why.
Result<void> remove_user_link_handler();

}  // namespace velquist
