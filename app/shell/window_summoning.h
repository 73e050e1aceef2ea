#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist {

class ShellApp;

// GTK thread. Shows, restores and focuses the window "main" if it exists yet, and refreshes
// the account either way.
void show_main_window(ShellApp& app);
// GTK thread. A second start: `quit` when it asks to quit; otherwise its link, when it carries
// exactly one, then the window.
void on_second_instance(ShellApp& app, const std::vector<std::string>& argv, const std::string& cwd,
                        const std::function<void()>& quit);
// A JSON array of links: one engine task per link, in order; nothing when any is malformed.
void on_deep_link_event(ShellApp& app, std::string_view payload);
// GTK thread. Brings the window title (and the tray) to the language current when it runs,
// so updates that arrive out of order still end on the latest language.
void sync_ui_language(ShellApp& app);

}  // namespace velquist
