#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.h"

namespace velquist {

class ShellApp;
class WebWindow;

// The start-up task (runtime thread): grants the configured server's origin, probes it, and
// has the GTK thread create the window "main" on the remote UI, or on the offline page when
// either failed. `minimized` creates it hidden. This check, Retry's ("retry_remote") and the
// one after a web process ended all give way to a Save during their probe: the saved server
// is probed and loaded instead, or our offline page shown with its Retry enabled.
void open_main_window(ShellApp& app, bool minimized);

// GTK thread: creates the window "main" at `uri`. The failure is only logged. A top frame that
// commits anything but a page of the configured server's origin or our offline page (about:,
// data: and blob: get past the navigation filter) is sent back to the service's UI, or to the
// offline page when that was the window's last page, at most kTopFrameReturnLimit times within
// kTopFrameReturnWindow (the engine's clock); past that the window shows the offline page that
// does not retry by itself. When WebKit's web process ends (a crash, WebKit's own memory limit,
// the kernel), the window loads again as at start, at most kWebProcessEndLimit times within
// kWebProcessEndWindow, since each load starts a process again. Past that bound it loads
// nothing by itself: a page of the service gives way to the offline page that does not retry
// by itself, and when our own page's process ends too, a plain message with a Retry button
// stands in the window until the person presses it.
void create_main_window(ShellApp& app, const std::string& uri, bool minimized);
inline constexpr std::size_t kTopFrameReturnLimit = 3;
inline constexpr std::chrono::seconds kTopFrameReturnWindow{30};
inline constexpr std::size_t kWebProcessEndLimit = 3;
inline constexpr std::chrono::minutes kWebProcessEndWindow{10};

// "vqapp://localhost/offline.html".
std::string offline_page_address();
// The same page with "?retry=manual": it retries only when the person asks.
std::string manual_retry_offline_page_address();

// The window may show pages of the configured server's origin and our offline page (at our
// asset scheme's own host; no other host or file of that scheme); any other target is refused and handed to `open_external_link`: always when the person's click started
// the navigation, else at most one every kUnclickedOpenInterval (the first at once), so a page's
// script cannot launch the browser over and over.
bool filter_navigation(ShellApp& app, const std::string& target, bool by_click);
inline constexpr std::chrono::seconds kUnclickedOpenInterval{5};
// A page's request for a new window: opened outside, no window made.
void on_new_window_request(ShellApp& app, const std::string& uri);
// Hands http, https and mailto URLs to the desktop's default handler; nothing else.
void open_external_link(ShellApp& app, const std::string& url);
// Closing the window only hides it.
bool hide_on_close(WebWindow& window);

}  // namespace velquist
