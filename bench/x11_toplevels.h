#pragma once

// Another program's top-level window on the X display, driven from outside as a window manager
// or the user would: for the benchmarks that measure a program beside a peer with no tray of
// its own.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace velquist::bench {

class X11Toplevels {
 public:
  // Connects to $DISPLAY; `connected()` tells whether it did.
  X11Toplevels();
  X11Toplevels(const X11Toplevels&) = delete;
  X11Toplevels& operator=(const X11Toplevels&) = delete;
  ~X11Toplevels();

  bool connected() const { return connection_ != nullptr; }

  // The largest mapped top-level window whose _NET_WM_PID is `pid`, waited for up to `limit`.
  std::optional<xcb_window_t> find_by_pid(pid_t pid, std::chrono::milliseconds limit);
  void resize(xcb_window_t window, std::uint16_t width, std::uint16_t height);
  void unmap(xcb_window_t window);
  void map(xcb_window_t window);
  // The close button's message (WM_DELETE_WINDOW), as a window manager sends it.
  void request_close(xcb_window_t window);

 private:
  xcb_atom_t atom(const char* name);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace velquist::bench
