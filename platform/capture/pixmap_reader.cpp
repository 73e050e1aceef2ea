/*
 * Fetches a pixmap's pixels as Z-format images with 4 bytes per pixel. When MIT-SHM works, it
 * reads through a shared-memory segment sized to the current width and height; otherwise it uses
 * plain GetImage replies. resize must run before read, because it sets the dimensions that read
 * requests and creates the segment again. release drops the segment and the last GetImage reply
 * and sets the size to zero. check_bgrx_layout confirms that a window stores pixels as 32-bit
 * BGRX, the layout the 4-byte stride assumes.
 */
#include "platform/capture/pixmap_reader.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>

namespace velquist::x11 {

// Shared memory is used only when the extension is present and answers its version query;
// otherwise shm_available_ stays false.
PixmapReader::PixmapReader(xcb_connection_t* conn) : conn_(conn) {
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn, &xcb_shm_id);
  if (shm != nullptr && shm->present != 0) {
    XcbPtr<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr));
    shm_available_ = version != nullptr;
  }
}

void PixmapReader::resize(std::uint32_t width, std::uint32_t height) {
  // An unchanged size keeps the current segment and the stored image.
  if (width == width_ && height == height_) return;
  release();
  width_ = width;
  height_ = height;
  // A 1920x1080 picture needs 1920*1080*4 = 8294400 bytes.
  const std::size_t bytes = std::size_t{width} * height * 4;
  // Without a segment (a remote server, or no shared memory left) every picture comes in the
  // reply instead: slower, but it works.
  if (shm_available_ && bytes > 0 && !attach_segment(bytes)) shm_available_ = false;
}

bool PixmapReader::attach_segment(std::size_t bytes) {
  // A private segment, readable and writable only by this user, whose id is then passed to the
  // server.
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  // shmat reports failure as (void*)-1, not null; the segment is removed because nothing will use
  // it.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(conn_);
  const bool attached =
      await_check(conn_, xcb_shm_attach_checked(conn_, segment, static_cast<std::uint32_t>(id), 0))
          .has_value();
  // Marked for removal at once: the segment goes away with its last user, even after a crash.
  shmctl(id, IPC_RMID, nullptr);
  // The server could not attach the segment, so our own mapping is detached and reading falls back
  // to GetImage.
  if (!attached) {
    shmdt(address);
    return false;
  }
  segment_ = segment;
  shared_ = address;
  return true;
}

// The detach request is flushed before the local shmdt, so the server receives it before this
// process drops its mapping.
void PixmapReader::release() {
  image_.reset();
  if (shared_ != nullptr) {
    xcb_shm_detach(conn_, segment_);
    xcb_flush(conn_);
    shmdt(shared_);
    shared_ = nullptr;
    segment_ = XCB_NONE;
  }
  width_ = height_ = 0;
}

Result<const std::uint8_t*> PixmapReader::read(xcb_pixmap_t pixmap) {
  const std::size_t bytes = std::size_t{width_} * height_ * 4;
  // The protocol carries image width and height as 16-bit values.
  const auto w = static_cast<std::uint16_t>(width_);
  const auto h = static_cast<std::uint16_t>(height_);
  if (shared_ != nullptr) {
    auto reply = await_reply(
        conn_,
        xcb_shm_get_image(conn_, pixmap, 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        xcb_shm_get_image_reply);
    if (!reply) return fail(reply.error());
    // The reply's size is the number of bytes the server wrote into the segment; fewer than width
    // x height x 4 means the picture does not fill the buffer.
    if ((*reply)->size < bytes) return fail("short picture from the X server");
    return static_cast<const std::uint8_t*>(shared_);
  }
  auto reply =
      await_reply(conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, w, h, ~0u),
                  xcb_get_image_reply);
  if (!reply) return fail(reply.error());
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply->get())) < bytes) {
    return fail("short picture from the X server");
  }
  // The reply is kept because the returned pointer points into it; the next read or release frees
  // it.
  image_ = std::move(*reply);
  return xcb_get_image_data(image_.get());
}

Result<void> check_bgrx_layout(xcb_connection_t* conn, xcb_window_t window) {
  auto attributes =
      await_reply(conn, xcb_get_window_attributes(conn, window), xcb_get_window_attributes_reply);
  if (!attributes) return fail(attributes.error());
  const xcb_visualid_t visual = (*attributes)->visual;
  const xcb_setup_t* setup = xcb_get_setup(conn);

  const xcb_visualtype_t* type = nullptr;
  std::uint8_t depth = 0;
  // Searches each screen and depth for the window's visual; if none matches, type stays null and
  // depth stays 0.
  for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0 && type == nullptr;
       xcb_screen_next(&screens)) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screens.data);
         depths.rem > 0 && type == nullptr; xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
           xcb_visualtype_next(&visuals)) {
        if (visuals.data->visual_id == visual) {
          type = visuals.data;
          depth = depths.data->depth;
          break;
        }
      }
    }
  }
  std::uint8_t bits_per_pixel = 0;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
       xcb_format_next(&formats)) {
    // When several formats list this depth, the last one sets the bits per pixel.
    if (formats.data->depth == depth) bits_per_pixel = formats.data->bits_per_pixel;
  }
  // Red at 0xff0000, green at 0x00ff00 and blue at 0x0000ff with LSB-first byte order put blue in
  // each pixel's first byte, then green, then red, then the unused byte.
  if (type == nullptr || bits_per_pixel != 32 || type->red_mask != 0xff0000 ||
      type->green_mask != 0x00ff00 || type->blue_mask != 0x0000ff ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return fail("unsupported pixel format of the window (depth " + std::to_string(depth) + ", " +
                std::to_string(bits_per_pixel) + " bits per pixel)");
  }
  return {};
}

}  // namespace velquist::x11
