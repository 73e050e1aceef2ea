#pragma once

// Window lookup, geometry and frame capture on an X11 display. The captured picture of a
// window is its top-level ancestor (the window manager's frame, or the window itself without
// a reparenting window manager), border included; frame bounds and client origin are in root
// coordinates, so the client area inside a captured picture is (client origin - frame
// bounds' top-left) with the client size.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velquist::x11 {

using WindowId = std::uint32_t;

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Byte order B, G, R, X per pixel (the fourth byte is undefined, often 0); the DXGI number of
// that layout, which is what the frame's consumers expect.
inline constexpr std::uint32_t kPixelFormatBgra = 87;

// One picture of the captured window, valid only during the handler's call.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixel_format = kPixelFormatBgra;
  // CLOCK_MONOTONIC when the picture was taken, in 100-nanosecond units.
  std::uint64_t time_100ns = 0;
  // Rows top-down, `pitch` bytes apart.
  const std::uint8_t* pixels = nullptr;
  std::size_t pitch = 0;
};

// Receives the frames of one capture run, one call at a time, on the capturing thread.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // An error ends the run with that error; setting `stop` ends it with success.
  virtual Result<void> on_frame(const Frame& frame, bool& stop) = 0;
  // The captured window was destroyed; the run ends with success after this call, or with its
  // error.
  virtual Result<void> on_window_closed() = 0;
};

struct RunSettings {
  // Frames are never closer together than this.
  std::chrono::milliseconds min_interval{33};
  // The current picture is delivered again when the window has not changed for this long, so
  // a frozen or hidden window still gets its handler called.
  std::chrono::milliseconds keep_alive{250};
  // The run fails when no frame could be delivered for this long after the start.
  std::chrono::milliseconds first_frame_timeout{5000};
};

// A connection to the X display named by $DISPLAY; closed on destruction.
class Display {
 public:
  // Fails with "cannot open display" when the display cannot be reached.
  static Result<Display> open();

  Display(Display&&) noexcept;
  Display& operator=(Display&&) noexcept;
  ~Display();

  // The top-most top-level window whose title (_NET_WM_NAME, else WM_NAME) is exactly `title`.
  Result<WindowId> find_window(std::string_view title);
  // Every such window, top-most first (a program may own several of one title).
  std::vector<WindowId> find_windows(std::string_view title);
  // The rectangle the captured picture covers: the window's top-level ancestor with its border.
  Result<Rect> frame_bounds(WindowId window);
  // The window's inside size; 0 x 0 while it is not viewable or is hidden (minimized).
  Result<Size> client_size(WindowId window);
  // The window's inside top-left corner in root coordinates.
  Result<Point> client_origin(WindowId window);

  // Captures the window on the calling thread until the handler stops it or fails, the window
  // is destroyed (already before the run, too: the handler is told all the same), or no first
  // frame arrives within the settings' time. Everything the run creates on the server is
  // released before it returns.
  Result<void> run_capture(WindowId window, const RunSettings& settings, FrameHandler& handler);

  struct Impl;

 private:
  explicit Display(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velquist::x11
