#pragma once

// Shared plumbing of the X11 capture layer: the connection behind `Display`, reply handling
// and property reads.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/capture/x11_capture.h"

namespace velquist::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

struct Atoms {
  xcb_atom_t net_client_list_stacking = XCB_NONE;
  xcb_atom_t net_client_list = XCB_NONE;
  xcb_atom_t net_wm_name = XCB_NONE;
  xcb_atom_t net_wm_state = XCB_NONE;
  xcb_atom_t net_wm_state_hidden = XCB_NONE;
  xcb_atom_t utf8_string = XCB_NONE;
  xcb_atom_t wm_state = XCB_NONE;
};

struct Display::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  Atoms atoms;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (conn != nullptr) xcb_disconnect(conn);
  }
  xcb_window_t root() const { return screen->root; }
};

// The error of a failed request (freed here), or of a lost connection when `error` is null.
Error x_error(xcb_connection_t* conn, xcb_generic_error_t* error);
std::string x_error_text(const xcb_generic_error_t& error);

// Waits for the reply of `cookie`: xcb_foo_reply(conn, xcb_foo(...), &error).
template <class Reply, class Cookie>
Result<XcbPtr<Reply>> await_reply(xcb_connection_t* conn, Cookie cookie,
                                  Reply* (*reply_fn)(xcb_connection_t*, Cookie,
                                                     xcb_generic_error_t**)) {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<Reply> reply(reply_fn(conn, cookie, &error));
  if (!reply) return fail(x_error(conn, error));
  return reply;
}

// Waits for the outcome of a request sent with its _checked form.
Result<void> await_check(xcb_connection_t* conn, xcb_void_cookie_t cookie);

// The value of a property with 8-bit items, or nothing when it is absent or of another type
// (any type when `type` is XCB_GET_PROPERTY_TYPE_ANY).
std::optional<std::string> read_text_property(xcb_connection_t* conn, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type);
// The items of a property with 32-bit items (windows, atoms, cardinals); empty when absent.
std::vector<std::uint32_t> read_u32_property(xcb_connection_t* conn, xcb_window_t window,
                                             xcb_atom_t property, xcb_atom_t type);
bool has_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property);

// The top-level ancestor of `window` (its child-of-root ancestor, or itself).
Result<xcb_window_t> top_level_of(Display::Impl& display, xcb_window_t window);

}  // namespace velquist::x11
