#pragma once

#include <filesystem>

#include "base/error.h"

namespace velquist {

// The program the per-user link entry's Exec names to start `executable`. xdg-open on a
// desktop it does not know reads an Exec by splitting it at blanks, quotes and all, and looks
// the first word up with `which`: it runs only a path the Exec can hold bare. Such a path is
// named as it is; any other (a build tree under "My Games") through the symbolic link
// $XDG_DATA_HOME/<identifier>/velquist made to it, whose path is bare where the data folder's
// is. Where even that path would need quotes, the error says that such openers cannot start
// `executable`: the caller names it as it is.
Result<std::filesystem::path> link_entry_program(const std::filesystem::path& executable);

// Removes the symbolic link `link_entry_program` makes, when there is one.
Result<void> remove_link_launcher();

}  // namespace velquist
