#pragma once

#include <cstdint>

namespace velquist::test {

// Asks the window `window` of the display in $DISPLAY to close, as a window manager's close
// button does (WM_DELETE_WINDOW); true when the request was sent.
bool ask_window_to_close(std::uint32_t window);

}  // namespace velquist::test
