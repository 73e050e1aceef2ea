/*
 * Produces Base64 texts through GLib: the SHA-256 digest of some bytes, and a nonce of 16 bytes
 * from getrandom.
 */
#include "platform/webview/page_security.h"

#include <glib.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace velquist {

namespace {

std::string base64(const guchar* data, gsize size) {
  // GLib allocates the encoded text, so it is copied into the string before g_free releases it.
  gchar* text = g_base64_encode(data, size);
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace

std::string sha256_base64(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  // The length goes in as the array's 32 bytes and comes back as the digest's size.
  g_checksum_get_digest(sum, digest.data(), &length);
  g_checksum_free(sum);
  return base64(digest.data(), length);
}

Result<std::string> random_nonce() {
  std::array<guchar, 16> bytes{};
  std::size_t filled = 0;
  // A short read or an EINTR interruption leaves bytes unfilled, so the loop asks again for the
  // rest.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64(bytes.data(), bytes.size());
}

}  // namespace velquist
