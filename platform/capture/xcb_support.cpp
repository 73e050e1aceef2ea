/*
 * Turns X protocol errors into the layer's Error values, reads window properties through one
 * shared GetProperty request, and walks the window tree up to a top-level ancestor. x_error and
 * await_check are the two ways a failed request or a lost connection becomes a failure. The
 * property readers instead fold every failure into an empty result, so their callers cannot tell
 * an absent property from a broken connection. top_level_of goes through await_reply, so a window
 * destroyed during the walk surfaces as that X error.
 */
#include "platform/capture/xcb_support.h"

#include <array>
#include <cstdio>

namespace velquist::x11 {

std::string x_error_text(const xcb_generic_error_t& error) {
  // Indexed by the core error code. Slot 0 is null, so code 0 and any code past the table print as
  // a bare number: code 3 gives BadWindow, code 150 gives "X error 150".
  static constexpr std::array<const char*, 18> kNames = {
      nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  // snprintf cuts longer text to 95 characters plus the terminator; the buffer is then copied into
  // the returned string.
  std::array<char, 96> text{};
  const char* name = error.error_code < kNames.size() ? kNames[error.error_code] : nullptr;
  if (name != nullptr) {
    std::snprintf(text.data(), text.size(), "X error %s (request %u.%u, resource 0x%x)", name,
                  error.major_code, error.minor_code, error.resource_id);
  } else {
    std::snprintf(text.data(), text.size(), "X error %u (request %u.%u, resource 0x%x)",
                  error.error_code, error.major_code, error.minor_code, error.resource_id);
  }
  return text.data();
}

Error x_error(xcb_connection_t* conn, xcb_generic_error_t* error) {
  // A null error has two causes, told apart by the connection state: the connection failed, or the
  // reply never came.
  if (error == nullptr) {
    return Error::message(xcb_connection_has_error(conn) != 0 ? "X connection lost"
                                                              : "no reply from the X server");
  }
  // Owns the error so it is freed with free() once its text is built.
  XcbPtr<xcb_generic_error_t> owned(error);
  return Error::message(x_error_text(*error));
}

Result<void> await_check(xcb_connection_t* conn, xcb_void_cookie_t cookie) {
  // xcb_request_check blocks until the server has handled the request, then returns its error, or
  // null on success.
  if (xcb_generic_error_t* error = xcb_request_check(conn, cookie))
    return fail(x_error(conn, error));
  // A dead connection also yields null from the check, so it is tested before reporting success.
  if (xcb_connection_has_error(conn) != 0) return fail(x_error(conn, nullptr));
  return {};
}

namespace {

// Long enough for any title or window list; longer values are cut.
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;

XcbPtr<xcb_get_property_reply_t> get_property(xcb_connection_t* conn, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type) {
  // Offset 0 and delete flag 0 read the property from its start without removing it. The length
  // counts 32-bit units, so at most 1<<16 * 4 = 262144 bytes are fetched. Any failure yields a
  // null pointer.
  return XcbPtr<xcb_get_property_reply_t>(xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, window, property, type, 0, kMaxPropertyWords), nullptr));
}

}  // namespace

std::optional<std::string> read_text_property(xcb_connection_t* conn, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type) {
  const auto reply = get_property(conn, window, property, type);
  // A type of XCB_NONE marks an absent property; format 8 turns away properties stored as 16- or
  // 32-bit items.
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
  // When a specific type was asked for, a property of another type still answers with its real
  // type, so the type is compared here.
  if (type != XCB_GET_PROPERTY_TYPE_ANY && reply->type != type) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  // The value carries no terminator, so its length is passed explicitly; an empty property gives
  // an empty string, not nothing.
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> read_u32_property(xcb_connection_t* conn, xcb_window_t window,
                                             xcb_atom_t property, xcb_atom_t type) {
  const auto reply = get_property(conn, window, property, type);
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The byte length divided by 4 gives the item count: 12 bytes yield three ids.
  return {items, items + xcb_get_property_value_length(reply.get()) / 4};
}

bool has_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property) {
  const auto reply = get_property(conn, window, property, XCB_GET_PROPERTY_TYPE_ANY);
  // Asks for any type, so only existence counts.
  return reply && reply->type != XCB_NONE;
}

Result<xcb_window_t> top_level_of(Display::Impl& display, xcb_window_t window) {
  xcb_window_t current = window;
  // A window manager nests the client a few levels deep at most; the bound only guards
  // against a tree changing under our feet.
  for (int depth = 0; depth < 64; ++depth) {
    auto tree =
        await_reply(display.conn, xcb_query_tree(display.conn, current), xcb_query_tree_reply);
    if (!tree) return fail(tree.error());
    const xcb_window_t parent = (*tree)->parent;
    // Stops at the root's child: for root → manager frame → client it returns the frame. A null
    // parent means `current` is the root itself, which is returned as is.
    if (parent == display.root() || parent == XCB_NONE) return current;
    current = parent;
  }
  return fail("window tree too deep");
}

}  // namespace velquist::x11
