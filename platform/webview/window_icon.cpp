/*
 * Converts PNG bytes into tightly packed RGBA rows and installs such an image as GTK's default
 * window icon. decode_icon_png feeds the whole buffer to a PNG-only pixbuf loader and adds an
 * alpha channel when the image has none. It then copies each row into the vector, leaving out any
 * padding GdkPixbuf keeps past the pixels. set_default_window_icon wraps an IconImage back into a
 * pixbuf whose stride is exactly width * 4, the layout the decoder produces.
 */
#include "platform/webview/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstring>

namespace velquist {

Result<IconImage> decode_icon_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  // The && makes close run only after a successful write, and close is where a truncated image is
  // reported.
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                         png.size(), &error) &&
                 gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    std::string text = error != nullptr ? error->message : "the icon could not be decoded";
    if (error != nullptr) g_error_free(error);
    if (!written) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail(text);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(decoded)
                        ? GDK_PIXBUF(g_object_ref(decoded))
                        : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  IconImage icon;
  icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  // The stride can exceed width * 4, so rows cannot be copied as one block.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  icon.rgba.resize(static_cast<std::size_t>(icon.width) * icon.height * 4);
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    // Only width * 4 bytes are copied from each source row. A 256-wide icon gives 1024 bytes per
    // row, placed at y * 1024 in the output.
    std::memcpy(icon.rgba.data() + static_cast<std::size_t>(y) * icon.width * 4,
                pixels + static_cast<std::size_t>(y) * stride, icon.width * 4);
  }
  // rgba always holds its own reference, either added by g_object_ref or returned by
  // gdk_pixbuf_add_alpha. The decoded pixbuf stays the loader's.
  g_object_unref(rgba);
  g_object_unref(loader);
  return icon;
}

void set_default_window_icon(const IconImage& icon) {
  // Row stride is width * 4, matching the unpadded vector filled by decode_icon_png.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace velquist
