#pragma once

#include <cstddef>
#include <string_view>

namespace velquist {

// The largest bridge message, in bytes: far above any real command (the largest, a settings
// object, is a few KiB), so a page cannot make the program copy and parse megabytes of text.
inline constexpr std::size_t kPageMessageLimit = 1024 * 1024;
// The error a call over that size is answered with.
inline constexpr std::string_view kMessageTooLargeText = "message too large";

// The bridge: runs in the isolated world of the top frame, the only place that can reach our
// message handler. It forwards the page's requests with its own `location.href`, which page
// scripts cannot alter, and hands answers and events back as DOM events. A request over
// kPageMessageLimit is answered at once, never read or posted.
std::string_view page_bridge_script();

// The page's global script interface `window.__VELQUIST__` (docs/page-interface.md).
std::string_view page_interface_script();

}  // namespace velquist
