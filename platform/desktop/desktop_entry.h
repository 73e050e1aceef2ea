#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// One argument of a desktop entry's Exec key: always double-quoted with `"`, `` ` ``, `$`
// and `\` escaped, `%` doubled, then escaped once more as a string value, so any path runs
// as itself and never as a command line. Fails for a line break, which no Exec can carry.
Result<std::string> desktop_exec_argument(std::string_view argument);

// The user's data and configuration base folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME, else
// under $HOME); relative values are ignored.
Result<std::filesystem::path> xdg_data_home();
Result<std::filesystem::path> xdg_config_home();

// Writes `text` to `path` (mode 0644) with the program's atomic writer, creating the folder
// (0700) when missing.
Result<void> write_desktop_file(const std::filesystem::path& path, const std::string& text);

// The start-with-the-desktop entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop, which
// starts `executable` with "--minimized".
Result<std::filesystem::path> autostart_entry_path();
// Enabled means the entry exists and neither hides nor disables itself.
Result<bool> autostart_is_enabled();
Result<void> autostart_enable(const std::filesystem::path& executable);
Result<void> autostart_disable();

}  // namespace velquist
