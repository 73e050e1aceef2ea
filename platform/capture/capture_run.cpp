// The capture run: the window's top-level ancestor is redirected off-screen (Composite), its
// backing pixmap named and read on every delivery; Damage tells when the picture changed.

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/capture/pixmap_reader.h"
#include "platform/capture/x11_capture.h"
#include "platform/capture/xcb_support.h"

namespace velquist::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// The redirect makes the server report the whole window as damaged, and the pixmap then holds
// black where the window was covered; the application's own repaint after that is what is
// worth capturing. A window that never repaints is taken as it is after this long.
constexpr std::chrono::milliseconds kRepaintWait{200};

bool extension_present(xcb_connection_t* conn, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(conn, extension);
  return data != nullptr && data->present != 0;
}

Result<void> require_extensions(xcb_connection_t* conn) {
  if (!extension_present(conn, &xcb_composite_id)) return fail("no Composite extension");
  auto composite =
      await_reply(conn, xcb_composite_query_version(conn, 0, 4), xcb_composite_query_version_reply);
  if (!composite) return fail(composite.error());
  if ((*composite)->major_version == 0 && (*composite)->minor_version < 2) {
    return fail("Composite extension older than 0.2");
  }
  if (!extension_present(conn, &xcb_damage_id)) return fail("no Damage extension");
  // The version must be queried before any other Damage request.
  auto damage =
      await_reply(conn, xcb_damage_query_version(conn, 1, 1), xcb_damage_query_version_reply);
  if (!damage) return fail(damage.error());
  return {};
}

// Waits until the server has handled every request sent so far.
void sync(xcb_connection_t* conn) {
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// Whether any of `windows` no longer exists (or the display went away with them). A request
// about the window fails when the window was destroyed just before the server came to it (its
// Damage goes with it), while the DestroyNotify may still wait in the queue behind the error:
// such a failure is the window closing; any other stays an error.
bool any_window_gone(xcb_connection_t* conn, std::initializer_list<xcb_window_t> windows) {
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  for (const xcb_window_t window : windows) {
    cookies.push_back(xcb_get_window_attributes(conn, window));
  }
  bool gone = false;
  for (const auto cookie : cookies) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(conn, cookie, &error));
    if (error != nullptr) gone = gone || error->error_code == XCB_WINDOW;
    std::free(error);
  }
  return gone || xcb_connection_has_error(conn) != 0;
}

class Session {
 public:
  Session(const Display::Impl& display, xcb_window_t client, xcb_window_t top)
      : conn_(display.conn), client_(client), top_(top), reader_(conn_) {
    damage_event_ = xcb_get_extension_data(conn_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ~Session() {
    if (damage_ != XCB_NONE) xcb_damage_destroy(conn_, damage_);
    if (pixmap_ != XCB_NONE) xcb_free_pixmap(conn_, pixmap_);
    if (redirected_) xcb_composite_unredirect_window(conn_, top_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    reader_.release();
    // Errors of these (the window may be gone) only come back as events; nobody needs them.
    sync(conn_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
  }

  Result<void> start();
  Result<void> run(const RunSettings& settings, FrameHandler& handler);

 private:
  Result<void> name_pixmap();
  // Handles every event that has arrived; `closed_` tells whether the window went away.
  Result<void> handle_events();
  Result<void> handle(const xcb_generic_event_t& event);
  bool is_ours(std::uint32_t resource) const;
  // `error` of a request about the window or its resources, unless the window has gone: then
  // `closed_` is set and the result is success.
  Result<void> closed_or(Error error);

  xcb_connection_t* conn_;
  xcb_window_t client_;
  xcb_window_t top_;
  PixmapReader reader_;
  std::uint8_t damage_event_ = 0;
  bool redirected_ = false;
  xcb_damage_damage_t damage_ = XCB_NONE;
  xcb_pixmap_t pixmap_ = XCB_NONE;
  bool dirty_ = false;
  bool awaiting_repaint_ = true;
  bool closed_ = false;
};

Result<void> Session::closed_or(Error error) {
  if (!any_window_gone(conn_, {client_, top_})) return fail(std::move(error));
  closed_ = true;
  return {};
}

Result<void> Session::start() {
  const std::uint32_t structure[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  for (const xcb_window_t window : {client_, top_}) {
    auto selected = await_check(
        conn_, xcb_change_window_attributes_checked(conn_, window, XCB_CW_EVENT_MASK, structure));
    if (!selected) return closed_or(selected.error());
  }
  auto redirect = await_check(
      conn_, xcb_composite_redirect_window_checked(conn_, top_, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  if (!redirect) return closed_or(redirect.error());
  redirected_ = true;
  const xcb_damage_damage_t damage = xcb_generate_id(conn_);
  auto created = await_check(
      conn_, xcb_damage_create_checked(conn_, damage, top_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
  if (!created) return closed_or(created.error());
  damage_ = damage;
  auto named = name_pixmap();
  if (!named || closed_) return named;
  // Whatever was damaged up to here is the redirect's own doing.
  sync(conn_);
  auto handled = handle_events();
  dirty_ = false;
  awaiting_repaint_ = true;
  return handled;
}

// Names the window's current backing pixmap. A window that is not viewable has none: the
// pixmap named before (if any) stays, with the last picture, until the window is mapped again.
Result<void> Session::name_pixmap() {
  const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
  xcb_generic_error_t* error =
      xcb_request_check(conn_, xcb_composite_name_window_pixmap_checked(conn_, top_, pixmap));
  if (error != nullptr) {
    if (error->error_code == XCB_MATCH) {
      std::free(error);
      return {};
    }
    return closed_or(x_error(conn_, error));
  }
  if (pixmap_ != XCB_NONE) xcb_free_pixmap(conn_, pixmap_);
  pixmap_ = pixmap;
  auto geometry = await_reply(conn_, xcb_get_geometry(conn_, pixmap), xcb_get_geometry_reply);
  if (!geometry) return closed_or(geometry.error());
  reader_.resize((*geometry)->width, (*geometry)->height);
  return {};
}

bool Session::is_ours(std::uint32_t resource) const {
  return resource == top_ || resource == client_ || resource == damage_ ||
         (resource == pixmap_ && pixmap_ != XCB_NONE);
}

Result<void> Session::handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == 0) {
    const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
    if (is_ours(error.resource_id)) return closed_or(Error::message(x_error_text(error)));
    return {};
  }
  if (type == damage_event_) {
    dirty_ = true;
    awaiting_repaint_ = false;
    xcb_damage_subtract(conn_, damage_, XCB_NONE, XCB_NONE);
    return {};
  }
  switch (type) {
    case XCB_DESTROY_NOTIFY: {
      const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      if (destroyed.window == client_ || destroyed.window == top_) closed_ = true;
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      // A named pixmap keeps the size it had: a resized window needs a new one.
      const auto& configured = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      const std::uint32_t border = 2u * configured.border_width;
      if (configured.window == top_ && pixmap_ != XCB_NONE &&
          (configured.width + border != reader_.width() ||
           configured.height + border != reader_.height())) {
        auto named = name_pixmap();
        if (!named) return named;
      }
      break;
    }
    case XCB_MAP_NOTIFY: {
      // The server gives a window that is mapped again a new backing pixmap.
      const auto& mapped = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      if (mapped.window == top_) {
        auto named = name_pixmap();
        if (!named) return named;
        dirty_ = true;
      }
      break;
    }
    default:
      break;
  }
  return {};
}

Result<void> Session::handle_events() {
  // What follows a window's DestroyNotify is about the dead window; the session ends anyway.
  while (!closed_) {
    XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(conn_)};
    if (!event) break;
    auto handled = handle(*event);
    if (!handled) return handled;
  }
  // The display going away takes the window with it.
  if (xcb_connection_has_error(conn_) != 0) closed_ = true;
  xcb_flush(conn_);
  return {};
}

std::uint64_t monotonic_100ns(Clock::time_point at) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() / 100);
}

void wait_for_events(xcb_connection_t* conn, Clock::duration timeout) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::max(timeout, Clock::duration::zero()));
  const timespec wait{static_cast<time_t>(ns.count() / 1'000'000'000),
                      static_cast<long>(ns.count() % 1'000'000'000)};
  pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
  ppoll(&fd, 1, &wait, nullptr);
}

Result<void> Session::run(const RunSettings& settings, FrameHandler& handler) {
  const auto started = Clock::now();
  const auto first_frame_deadline = started + settings.first_frame_timeout;
  const auto repaint_deadline = started + kRepaintWait;
  std::optional<Clock::time_point> last_delivery;
  while (true) {
    auto handled = handle_events();
    if (!handled) return handled;
    if (closed_) return handler.on_window_closed();

    const auto now = Clock::now();
    if (!last_delivery && now >= first_frame_deadline) {
      return fail("no picture of the window within " +
                  std::to_string(settings.first_frame_timeout.count()) + " ms");
    }
    std::optional<Clock::time_point> due;
    if (pixmap_ != XCB_NONE) {
      if (!last_delivery) {
        due = awaiting_repaint_ ? repaint_deadline : now;
      } else {
        // Never two frames closer than the interval, even after a late one; an unchanged
        // window gets its picture again after the keep-alive time.
        due = *last_delivery + (dirty_ ? settings.min_interval
                                       : std::max(settings.min_interval, settings.keep_alive));
      }
    }
    if (due && now >= *due) {
      auto pixels = reader_.read(pixmap_);
      if (!pixels) {
        auto closed = closed_or(pixels.error());
        if (!closed) return closed;
        continue;
      }
      last_delivery = now;
      dirty_ = false;
      const Frame frame{reader_.width(),      reader_.height(), kPixelFormatBgra,
                        monotonic_100ns(now), *pixels,          std::size_t{reader_.width()} * 4};
      bool stop = false;
      auto handled = handler.on_frame(frame, stop);
      if (!handled || stop) return handled;
      continue;
    }
    auto wake = due.value_or(Clock::time_point::max());
    if (!last_delivery) wake = std::min(wake, first_frame_deadline);
    wait_for_events(conn_, wake - Clock::now());
  }
}

}  // namespace

Result<void> Display::run_capture(WindowId window, const RunSettings& settings,
                                  FrameHandler& handler) {
  // The window may already be gone by the time the run asks about it.
  auto closed_or = [&](std::initializer_list<xcb_window_t> windows, Error error) -> Result<void> {
    if (!any_window_gone(impl_->conn, windows)) return fail(std::move(error));
    return handler.on_window_closed();
  };
  auto top = top_level_of(*impl_, window);
  if (!top) return closed_or({window}, top.error());
  auto layout = check_bgrx_layout(impl_->conn, *top);
  if (!layout) return closed_or({window, *top}, layout.error());
  auto extensions = require_extensions(impl_->conn);
  if (!extensions) return extensions;
  Session session(*impl_, window, *top);
  auto started = session.start();
  if (!started) return started;
  return session.run(settings, handler);
}

}  // namespace velquist::x11
