#pragma once

#include <string_view>

namespace velquist {

// The bridge: runs in the isolated world of the top frame, the only place that can reach our
// message handler. It forwards the page's requests with its own `location.href`, which page
// scripts cannot alter, and hands answers and events back as DOM events.
std::string_view page_bridge_script();

// The page's global script interface `window.__VELQUIST__` (docs/page-interface.md).
std::string_view page_interface_script();

}  // namespace velquist
