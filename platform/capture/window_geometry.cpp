/*
 * Reports where a window and its top-level ancestor sit on the root window and how large the
 * client area is. Each answer takes server round trips for geometry, coordinate translation,
 * attributes or the _NET_WM_STATE property. frame_bounds covers the top-level window including its
 * border, the area its composite pixmap holds. client_size reports an empty size for a window that
 * is not viewable or is marked hidden.
 */
#include <algorithm>

#include "platform/capture/x11_capture.h"
#include "platform/capture/xcb_support.h"

namespace velquist::x11 {

namespace {

Result<Point> origin_in_root(Display::Impl& display, xcb_window_t window) {
  // Translating the window's (0,0) gives its inner corner in root coordinates, inside any border.
  auto translated = await_reply(
      display.conn, xcb_translate_coordinates(display.conn, window, display.root(), 0, 0),
      xcb_translate_coordinates_reply);
  if (!translated) return fail(translated.error());
  return Point{(*translated)->dst_x, (*translated)->dst_y};
}

Result<XcbPtr<xcb_get_geometry_reply_t>> geometry_of(Display::Impl& display, xcb_window_t window) {
  return await_reply(display.conn, xcb_get_geometry(display.conn, window), xcb_get_geometry_reply);
}

// Looks for the hidden atom among the atoms in the window's _NET_WM_STATE; an empty list counts as
// not hidden.
bool is_hidden(const Display::Impl& display, xcb_window_t window) {
  const auto states =
      read_u32_property(display.conn, window, display.atoms.net_wm_state, XCB_ATOM_ATOM);
  return std::find(states.begin(), states.end(), display.atoms.net_wm_state_hidden) != states.end();
}

}  // namespace

Result<Rect> Display::frame_bounds(WindowId window) {
  auto top = top_level_of(*impl_, window);
  if (!top) return fail(top.error());
  auto geometry = geometry_of(*impl_, *top);
  if (!geometry) return fail(geometry.error());
  auto origin = origin_in_root(*impl_, *top);
  if (!origin) return fail(origin.error());
  // The composite pixmap of the top-level window covers its border as well.
  const std::int32_t border = (*geometry)->border_width;
  // With origin (100, 50) and border 2 the corner is (98, 48); a 640x480 window then reaches (742,
  // 532).
  const Point corner{origin->x - border, origin->y - border};
  return Rect{corner.x, corner.y, corner.x + (*geometry)->width + 2 * border,
              corner.y + (*geometry)->height + 2 * border};
}

Result<Size> Display::client_size(WindowId window) {
  auto geometry = geometry_of(*impl_, window);
  if (!geometry) return fail(geometry.error());
  auto attributes = await_reply(impl_->conn, xcb_get_window_attributes(impl_->conn, window),
                                xcb_get_window_attributes_reply);
  if (!attributes) return fail(attributes.error());
  // A minimized window has no picture to capture: report it empty, whether the window manager
  // unmapped it or only marked it hidden.
  if ((*attributes)->map_state != XCB_MAP_STATE_VIEWABLE || is_hidden(*impl_, window)) {
    return Size{0, 0};
  }
  return Size{(*geometry)->width, (*geometry)->height};
}

// Unlike frame_bounds, this works on the given window itself, not on its top-level ancestor.
Result<Point> Display::client_origin(WindowId window) { return origin_in_root(*impl_, window); }

}  // namespace velquist::x11
