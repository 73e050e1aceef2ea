/*
 * Sends one X window a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, as a close button
 * does, over a short-lived xcb connection to the default display. atom turns the two names into
 * atoms, and the event is sent only when both resolve.
 */
#include "tests/support/x_window_close.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velquist::test {
namespace {

// With only_if_exists 0 the server creates the atom if absent. A missing reply gives
// XCB_ATOM_NONE; xcb allocates the reply with malloc, so it is freed here.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t found = reply->atom;
  std::free(reply);
  return found;
}

}  // namespace

bool ask_window_to_close(std::uint32_t window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even on failure, so it is disconnected on this path
  // too.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  // Format 32 makes data32 the payload, the layout WM_PROTOCOLS messages use.
  event.format = 32;
  event.window = window;
  event.type = atom(connection, "WM_PROTOCOLS");
  event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  const bool sent = event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE;
  if (sent) {
    char bytes[32];
    // xcb_send_event takes the event as 32 raw bytes.
    std::memcpy(bytes, &event, sizeof bytes);
    // With no event mask the event goes to the client that created the window, and the flush
    // writes the request out before the connection closes.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, bytes);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return sent;
}

}  // namespace velquist::test
