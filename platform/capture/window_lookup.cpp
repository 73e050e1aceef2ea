#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/capture/x11_capture.h"
#include "platform/capture/xcb_support.h"

namespace velquist::x11 {

namespace {

// How deep below a top-level window a window manager may have put the client.
constexpr int kMaxClientDepth = 3;

std::vector<xcb_window_t> children_of(xcb_connection_t* conn, xcb_window_t window) {
  XcbPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

// The client window of a child of the root: the first window at most three levels down that
// carries WM_STATE (set by the window manager on the windows it manages), else the top-level
// window itself, as on a server without a window manager.
xcb_window_t client_of(const Display::Impl& display, xcb_window_t top) {
  std::vector<xcb_window_t> level{top};
  for (int depth = 0; depth <= kMaxClientDepth && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (const xcb_window_t window : level) {
      if (has_property(display.conn, window, display.atoms.wm_state)) return window;
      if (depth < kMaxClientDepth) {
        const auto children = children_of(display.conn, window);
        next.insert(next.end(), children.begin(), children.end());
      }
    }
    level = std::move(next);
  }
  return top;
}

// The window manager's client list, top of the stack first, when it publishes one; else the
// clients of the root's children, top of the stack first (query_tree lists them bottom-up).
std::vector<xcb_window_t> candidates(const Display::Impl& display) {
  auto windows = read_u32_property(display.conn, display.root(),
                                   display.atoms.net_client_list_stacking, XCB_ATOM_WINDOW);
  if (!windows.empty()) {
    std::reverse(windows.begin(), windows.end());
    return windows;
  }
  windows = read_u32_property(display.conn, display.root(), display.atoms.net_client_list,
                              XCB_ATOM_WINDOW);
  if (!windows.empty()) return windows;
  windows = children_of(display.conn, display.root());
  std::reverse(windows.begin(), windows.end());
  for (auto& window : windows) window = client_of(display, window);
  return windows;
}

bool can_be_captured(xcb_connection_t* conn, xcb_window_t window) {
  XcbPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr));
  return attributes && attributes->override_redirect == 0 &&
         attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
}

std::optional<std::string> title_of(const Display::Impl& display, xcb_window_t window) {
  if (auto title = read_text_property(display.conn, window, display.atoms.net_wm_name,
                                      display.atoms.utf8_string)) {
    return title;
  }
  return read_text_property(display.conn, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
}

}  // namespace

Result<WindowId> Display::find_window(std::string_view title) {
  for (const xcb_window_t window : candidates(*impl_)) {
    if (title_of(*impl_, window) == title && can_be_captured(impl_->conn, window)) return window;
  }
  if (xcb_connection_has_error(impl_->conn) != 0) return fail(x_error(impl_->conn, nullptr));
  return fail("no such window");
}

std::vector<WindowId> Display::find_windows(std::string_view title) {
  std::vector<WindowId> found;
  for (const xcb_window_t window : candidates(*impl_)) {
    if (title_of(*impl_, window) == title && can_be_captured(impl_->conn, window)) {
      found.push_back(window);
    }
  }
  return found;
}

}  // namespace velquist::x11
