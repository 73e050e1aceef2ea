#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// A value of string type in a desktop entry: `\` and tab escaped. Fails for a line break,
// which no value can carry.
Result<std::string> desktop_string_value(std::string_view text);

// One argument of a desktop entry's Exec key, as a string value: `%` doubled, and quoted with
// `"`, `` ` ``, `$` and `\` escaped only when it holds a reserved character (a space, a quote,
// a shell operator...) or is empty. Left bare wherever the rules allow, since some launchers
// (xdg-open on a desktop it does not know) keep the quotes of a quoted program. Fails for a
// line break.
Result<std::string> desktop_exec_argument(std::string_view argument);

// The "TryExec" and "Exec" lines of an entry that starts `program` with `arguments` (field
// codes or plain words, written as they are): desktops hide the entry once the program is gone.
Result<std::string> desktop_launch_lines(const std::filesystem::path& program,
                                         std::string_view arguments);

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
