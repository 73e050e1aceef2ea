#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"

namespace velquist {

// Makes `executable` the user's handler of velquist:// links, the installed copy first. With no
// install's entry taking the links, it writes the hidden desktop entry
// <identifier>-url.desktop under $XDG_DATA_HOME/applications and makes it the default for
// x-scheme-handler/velquist; the link reaches the program only as its one argument. When an
// install's entry (a package's, or a user's own install) hands the links to `executable`, it
// removes that per-user entry and the default naming it instead, so that nothing of the user's
// points at the program once the install is removed, and names a user's own install's entry
// the default again. A copy beside an install that starts another program writes nothing of
// its own; it only removes a per-user entry whose program is gone.
Result<void> register_url_scheme(const std::filesystem::path& executable);

// Starts the notification client under the application's name; failures are ignored. Every
// toast then names the desktop entry `<app_id>.desktop` and carries its icon, named `app_id`
// as the entry's Icon key is.
void toast_init(const std::string& app_name, const std::string& app_id);
// Shows a desktop notification; posted to the GTK thread, every failure ignored.
void show_desktop_toast(const std::string& title, const std::string& body);

// Hands `uri` to the user's default handler on the GTK thread; a failure is one diagnostic
// line that leaves the address out, handed to `report` (a page can repeat it: the caller
// bounds it).
void open_uri_in_default_handler(const std::string& uri,
                                 std::function<void(const std::string& line)> report);

// Asks a yes/no question in a modal dialog on the GTK thread and waits for the answer; true
// when the confirm button was chosen. Must not be called on the GTK thread (it would wait for
// itself): there it answers false at once.
bool ask_confirmation(const std::string& title, const std::string& message,
                      const std::string& confirm_label, const std::string& cancel_label);

// Main thread, outside the main loop: shows `text` in an error dialog titled `title` and waits
// until the user closes it. Nothing when no display can be opened (the caller has written the
// text to standard error already). For failures that end the program before its window.
void show_error_dialog(const std::string& title, const std::string& heading,
                       const std::string& text);

}  // namespace velquist
