// A stand-in for VRChat's game window, for the capture tests under Xvfb.
//
// It opens a window titled "VRChat" (WM_NAME and _NET_WM_NAME), paints it blue with a red
// 64x64 marker in the top-left corner and a green square moving along the top, prints "ready"
// on standard output once the window is mapped and painted, and destroys the window after
// --close-after seconds, or at once on SIGUSR1. SIGUSR2 shrinks the client to 640x360 (the
// frame with it), as a game does when its resolution is changed.
//
//   --size WxH          client size (default 1280x720)
//   --frame             put the client at (8,31) inside a grey parent, as a reparenting window
//                       manager does; the client then carries WM_STATE
//   --static            paint once (and on Expose) instead of every 16 ms
//   --full-motion       under the markers, a textured picture that moves as a whole every
//                       paint, so every pixel changes from one frame to the next
//   --close-after S     destroy the window after S seconds (default 60)
//   --iconify-after S   after S seconds unmap the window and mark it iconic and hidden, as a
//                       window manager does when minimizing
//   --shrink-on-close   shrink the window right before destroying it
//   --hold-server MS    close inside a server grab: repaint (and shrink), hold the server MS
//                       milliseconds, destroy the window, then let the server go; requests other
//                       clients sent in the meantime reach a window that is already gone
//   --title T           the title to set instead of "VRChat"
//   --wm-name-only      set only WM_NAME, not _NET_WM_NAME
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBlue = 0x0000ff;
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kGrey = 0x808080;
constexpr std::uint16_t kFrameLeft = 8;
constexpr std::uint16_t kFrameTop = 31;
constexpr std::uint16_t kFrameRight = 8;
constexpr std::uint16_t kFrameBottom = 8;
constexpr std::uint16_t kMarker = 64;

struct Options {
  std::uint16_t width = 1280;
  std::uint16_t height = 720;
  bool frame = false;
  bool still = false;
  bool full_motion = false;
  double close_after = 60;
  std::optional<double> iconify_after;
  bool shrink_on_close = false;
  int hold_server_ms = 0;
  std::string title = "VRChat";
  bool wm_name_only = false;
};

[[noreturn]] void usage() {
  std::fputs(
      "usage: fake_vrchat_window [--size WxH] [--frame] [--static] [--full-motion]\n"
      "                          [--close-after S]\n"
      "                          [--iconify-after S] [--shrink-on-close]\n"
      "                          [--hold-server MS] [--title T] [--wm-name-only]\n",
      stderr);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--size") {
      unsigned w = 0, h = 0;
      if (std::sscanf(value(), "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 8192 || h > 8192)
        usage();
      o.width = static_cast<std::uint16_t>(w);
      o.height = static_cast<std::uint16_t>(h);
    } else if (arg == "--frame") {
      o.frame = true;
    } else if (arg == "--full-motion") {
      o.full_motion = true;
    } else if (arg == "--static") {
      o.still = true;
    } else if (arg == "--close-after") {
      o.close_after = std::atof(value());
    } else if (arg == "--iconify-after") {
      o.iconify_after = std::atof(value());
    } else if (arg == "--shrink-on-close") {
      o.shrink_on_close = true;
    } else if (arg == "--hold-server") {
      o.hold_server_ms = std::atoi(value());
      if (o.hold_server_ms < 0) usage();
    } else if (arg == "--title") {
      o.title = value();
    } else if (arg == "--wm-name-only") {
      o.wm_name_only = true;
    } else {
      usage();
    }
  }
  return o;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  if (r == nullptr) std::exit(1);
  const xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

class Painter {
 public:
  Painter(xcb_connection_t* c, xcb_screen_t* s, xcb_window_t window, const Options& o)
      : c_(c), window_(window), o_(o) {
    back_ = xcb_generate_id(c);
    xcb_create_pixmap(c, s->root_depth, back_, window, o.width, o.height);
    for (auto [gc, colour] : {std::pair{&blue_, kBlue}, {&red_, kRed}, {&green_, kGreen}}) {
      *gc = xcb_generate_id(c);
      xcb_create_gc(c, *gc, back_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES,
                    std::array<std::uint32_t, 2>{colour, 0}.data());
    }
    if (o.full_motion) make_texture(s);
  }

  // Paints the next picture into the back buffer and shows it with one copy, so a capture never
  // sees a half-painted picture.
  void paint(int step) {
    if (texture_ != 0) {
      // The texture slides diagonally: a new offset every paint moves the whole picture.
      const auto dx = static_cast<std::int16_t>((step * 7) % kTextureMargin);
      const auto dy = static_cast<std::int16_t>((step * 3) % kTextureMargin);
      xcb_copy_area(c_, texture_, back_, blue_, dx, dy, 0, 0, o_.width, o_.height);
    } else {
      const xcb_rectangle_t all{0, 0, o_.width, o_.height};
      xcb_poly_fill_rectangle(c_, back_, blue_, 1, &all);
    }
    const int travel = o_.width > 2 * kMarker ? o_.width - 2 * kMarker : 1;
    const auto x = static_cast<std::int16_t>(kMarker + (step * 8) % travel);
    const xcb_rectangle_t square{x, 0, kMarker, kMarker};
    xcb_poly_fill_rectangle(c_, back_, green_, 1, &square);
    const xcb_rectangle_t marker{0, 0, kMarker, kMarker};
    xcb_poly_fill_rectangle(c_, back_, red_, 1, &marker);
    show();
  }

  void show() {
    xcb_copy_area(c_, back_, window_, blue_, 0, 0, 0, 0, o_.width, o_.height);
    xcb_flush(c_);
  }

 private:
  static constexpr int kTextureMargin = 256;

  // Gradients, stripes and noise, uploaded once in strips of 8 rows (within the core
  // protocol's request size); painting then only copies inside the server.
  void make_texture(xcb_screen_t* s) {
    const int w = o_.width + kTextureMargin;
    const int h = o_.height + kTextureMargin;
    texture_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, s->root_depth, texture_, window_, w, h);
    std::uint32_t noise = 12345;
    constexpr int kStrip = 8;
    std::vector<std::uint32_t> rows(std::size_t(w) * kStrip);
    for (int y0 = 0; y0 < h; y0 += kStrip) {
      const int n = std::min(kStrip, h - y0);
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < w; ++x) {
          noise = noise * 1664525u + 1013904223u;
          const int yy = y0 + y;
          const std::uint32_t r = (x * 255 / w + (noise >> 28)) & 0xff;
          const std::uint32_t g = ((yy / 24 + x / 24) % 2 != 0 ? 200 : 60) + (noise >> 29);
          const std::uint32_t b = (yy * 255 / h) & 0xff;
          rows[std::size_t(y) * w + x] = r << 16 | (g & 0xff) << 8 | b;
        }
      }
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, texture_, blue_, w, n, 0, y0, 0,
                    s->root_depth, n * w * 4, reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  const Options& o_;
  xcb_pixmap_t texture_ = 0;
  xcb_pixmap_t back_ = 0;
  xcb_gcontext_t blue_ = 0, red_ = 0, green_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // The signals are read from a descriptor in the main loop, never lost between two polls.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd < 0) return 1;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fputs("fake_vrchat_window: cannot open display\n", stderr);
    return 1;
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

  xcb_window_t top = xcb_generate_id(c);
  xcb_window_t client = top;
  if (o.frame) {
    const std::uint32_t values[] = {kGrey};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, top, s->root, 40, 20,
                      o.width + kFrameLeft + kFrameRight, o.height + kFrameTop + kFrameBottom, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values);
    client = xcb_generate_id(c);
  }
  const std::uint32_t client_values[] = {kBlue, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, client, o.frame ? top : s->root,
                    o.frame ? kFrameLeft : 60, o.frame ? kFrameTop : 40, o.width, o.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, client_values);

  xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      o.title.size(), o.title.data());
  if (!o.wm_name_only) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, atom(c, "_NET_WM_NAME"),
                        atom(c, "UTF8_STRING"), 8, o.title.size(), o.title.data());
  }
  const xcb_atom_t wm_state = atom(c, "WM_STATE");
  auto set_wm_state = [&](std::uint32_t state) {
    const std::uint32_t data[] = {state, XCB_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, wm_state, wm_state, 32, 2, data);
  };
  // A window manager puts WM_STATE on the client it manages; on a bare server nobody does.
  if (o.frame) set_wm_state(1);

  auto iconify = [&] {
    xcb_unmap_window(c, top);
    set_wm_state(3);
    const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM,
                        32, 1, &hidden);
    xcb_flush(c);
  };

  auto shrink = [&] {
    const std::uint32_t client_size[] = {640, 360};
    xcb_configure_window(c, client, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         client_size);
    if (o.frame) {
      const std::uint32_t frame_size[] = {640 + kFrameLeft + kFrameRight,
                                          360 + kFrameTop + kFrameBottom};
      xcb_configure_window(c, top, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, frame_size);
    }
  };
  auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };

  Painter painter(c, s, client, o);
  xcb_map_window(c, client);
  if (o.frame) xcb_map_window(c, top);
  int step = 0;
  painter.paint(step);
  std::optional<double> iconify_after = o.iconify_after;
  // Iconified from the start: done before "ready", so a test never sees it mapped.
  if (iconify_after && *iconify_after <= 0) {
    iconify();
    iconify_after.reset();
  }
  sync();
  std::puts("ready");
  std::fflush(stdout);

  const auto start = Clock::now();
  auto after = [&](double seconds) {
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  const auto close_at = after(o.close_after);
  std::optional<Clock::time_point> iconify_at;
  if (iconify_after) iconify_at = after(*iconify_after);
  auto next_paint = start;

  pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {signal_fd, POLLIN, 0}};
  bool close_now = false;
  while (!xcb_connection_has_error(c)) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_EXPOSE) painter.show();
      std::free(e);
    }
    signalfd_siginfo info{};
    while (read(signal_fd, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGUSR1) close_now = true;
      if (info.ssi_signo == SIGUSR2) {
        shrink();
        painter.show();
      }
    }
    const auto now = Clock::now();
    if (close_now || now >= close_at) break;
    if (iconify_at && now >= *iconify_at) {
      iconify_at.reset();
      iconify();
    }
    if (!o.still && now >= next_paint) {
      painter.paint(++step);
      next_paint += std::chrono::milliseconds(16);
      if (next_paint < now) next_paint = now + std::chrono::milliseconds(16);
    }
    auto wake = close_at;
    if (!o.still && next_paint < wake) wake = next_paint;
    if (iconify_at && *iconify_at < wake) wake = *iconify_at;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
    poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
  }
  if (o.hold_server_ms > 0) {
    // Whatever the other clients make of the changes below, their requests wait in the server
    // until the window is gone.
    xcb_grab_server(c);
    if (o.shrink_on_close) shrink();
    painter.paint(++step);
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(o.hold_server_ms));
  } else if (o.shrink_on_close) {
    shrink();
  }
  xcb_destroy_window(c, top);
  if (o.hold_server_ms > 0) xcb_ungrab_server(c);
  sync();
  xcb_disconnect(c);
  close(signal_fd);
  return 0;
}
