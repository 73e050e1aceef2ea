#pragma once

// Reads the pixels of a pixmap into client memory: through a MIT-SHM segment when the server
// offers one, else with a plain GetImage.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>

#include "base/error.h"
#include "platform/capture/xcb_support.h"

namespace velquist::x11 {

class PixmapReader {
 public:
  explicit PixmapReader(xcb_connection_t* conn);
  PixmapReader(const PixmapReader&) = delete;
  PixmapReader& operator=(const PixmapReader&) = delete;
  ~PixmapReader() { release(); }

  // Prepares reading pictures of width x height pixels (4 bytes each).
  void resize(std::uint32_t width, std::uint32_t height);
  // The pixels of `pixmap`, rows top-down and width x 4 bytes apart; valid until the next call.
  Result<const std::uint8_t*> read(xcb_pixmap_t pixmap);
  // Detaches and frees the shared segment.
  void release();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  bool attach_segment(std::size_t bytes);

  xcb_connection_t* conn_;
  bool shm_available_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  xcb_shm_seg_t segment_ = XCB_NONE;
  void* shared_ = nullptr;
  XcbPtr<xcb_get_image_reply_t> image_;
};

// Fails unless the window's pixels come as 32 bits per pixel in the byte order B, G, R, X.
Result<void> check_bgrx_layout(xcb_connection_t* conn, xcb_window_t window);

}  // namespace velquist::x11
