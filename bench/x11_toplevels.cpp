/*
 * Drives other programs' top-level windows from outside over one X connection to $DISPLAY: a
 * window is found through its _NET_WM_PID property, then resized, mapped, unmapped or asked to
 * close. The connection is opened once in the constructor and stays null when that fails; the
 * other methods use it without checking, so connected() is checked before them. Each window
 * request is flushed at once, so it has reached the server when the method returns.
 */
#include "bench/x11_toplevels.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace velquist::bench {

X11Toplevels::X11Toplevels() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect hands back a connection object even on failure, so it is released here and
  // connection_ stays null.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return;
  }
  connection_ = connection;
  // Only the first screen's root is used; find_by_pid searches just its direct children.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

X11Toplevels::~X11Toplevels() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

xcb_atom_t X11Toplevels::atom(const char* name) {
  // With only_if_exists 0 the server creates the atom if it is new; XCB_ATOM_NONE comes back only
  // when no reply arrives.
  auto* reply = xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

std::optional<xcb_window_t> X11Toplevels::find_by_pid(pid_t pid, std::chrono::milliseconds limit) {
  const xcb_atom_t pid_atom = atom("_NET_WM_PID");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::optional<xcb_window_t> best;
    std::uint32_t best_area = 0;
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    const int count = tree != nullptr ? xcb_query_tree_children_length(tree) : 0;
    const xcb_window_t* children = tree != nullptr ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; i < count; ++i) {
      auto* property = xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, children[i], pid_atom, XCB_ATOM_CARDINAL, 0, 1),
          nullptr);
      // The property must be exactly one 32-bit CARDINAL, 4 bytes, equal to the pid; any other
      // value or size means another process's window.
      const bool ours = property != nullptr && xcb_get_property_value_length(property) == 4 &&
                        *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) ==
                            static_cast<std::uint32_t>(pid);
      std::free(property);
      if (!ours) continue;
      auto* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      const bool mapped =
          attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      auto* geometry =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr);
      const std::uint32_t area =
          geometry != nullptr ? std::uint32_t{geometry->width} * geometry->height : 0;
      std::free(geometry);
      // Among matching windows, only viewable ones count, and the largest area wins: an 800x600
      // window, area 480000, beats a 1x1 helper.
      if (mapped && area > best_area) {
        best = children[i];
        best_area = area;
      }
    }
    std::free(tree);
    // At least one pass runs even with a zero limit; with no match it polls every 20 ms and gives
    // nullopt once the deadline has passed.
    if (best || std::chrono::steady_clock::now() >= deadline) return best;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void X11Toplevels::resize(xcb_window_t window, std::uint16_t width, std::uint16_t height) {
  const std::uint32_t values[] = {width, height};
  xcb_configure_window(connection_, window,
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  xcb_flush(connection_);
}

void X11Toplevels::unmap(xcb_window_t window) {
  xcb_unmap_window(connection_, window);
  xcb_flush(connection_);
}

void X11Toplevels::map(xcb_window_t window) {
  xcb_map_window(connection_, window);
  xcb_flush(connection_);
}

void X11Toplevels::request_close(xcb_window_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  // CURRENT_TIME stands in for the timestamp a window manager would put in the message.
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With no event mask the event goes to the client that created the window, not to ones selecting
  // events on it.
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection_);
}

}  // namespace velquist::bench
