/*
 * Opens the X connection named by the environment, selects the screen it designates, and interns
 * the atoms that the other capture code uses for properties, storing them in the Impl owned by the
 * returned Display.
 */
#include <array>
#include <utility>

#include "platform/capture/x11_capture.h"
#include "platform/capture/xcb_support.h"

namespace velquist::x11 {

namespace {

// A missing reply yields XCB_NONE, so a failed intern leaves that atom unset instead of failing
// the open.
xcb_atom_t intern(xcb_connection_t* conn, xcb_intern_atom_cookie_t cookie) {
  XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

}  // namespace

Result<Display> Display::open() {
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(impl->conn) != 0) return fail("cannot open display");
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  // Steps to the screen number taken from the display name; if the roots run out first, the check
  // below fails.
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return fail("cannot open display");
  impl->screen = roots.data;

  // Sent together, answered together: one round trip for all of them.
  const std::array<std::pair<xcb_atom_t*, std::string_view>, 7> names = {{
      {&impl->atoms.net_client_list_stacking, "_NET_CLIENT_LIST_STACKING"},
      {&impl->atoms.net_client_list, "_NET_CLIENT_LIST"},
      {&impl->atoms.net_wm_name, "_NET_WM_NAME"},
      {&impl->atoms.net_wm_state, "_NET_WM_STATE"},
      {&impl->atoms.net_wm_state_hidden, "_NET_WM_STATE_HIDDEN"},
      {&impl->atoms.utf8_string, "UTF8_STRING"},
      {&impl->atoms.wm_state, "WM_STATE"},
  }};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // only_if_exists is 0, so the server creates any atom it does not know yet.
    cookies[i] = xcb_intern_atom(impl->conn, 0, static_cast<std::uint16_t>(names[i].second.size()),
                                 names[i].second.data());
  }
  // All requests went out before the first reply is awaited, so the seven answers arrive in a
  // single round trip.
  for (std::size_t i = 0; i < names.size(); ++i) *names[i].first = intern(impl->conn, cookies[i]);
  // One check after all replies catches a connection lost during interning.
  if (xcb_connection_has_error(impl->conn) != 0) return fail("cannot open display");
  return Display(std::move(impl));
}

// The move operations and destructor are defaulted in this file, where Impl's definition is
// visible to the unique_ptr deleter.
Display::Display(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Display::Display(Display&&) noexcept = default;
Display& Display::operator=(Display&&) noexcept = default;
Display::~Display() = default;

}  // namespace velquist::x11
