#include "app/engine/posting/upload_files.h"

#include <system_error>

#include "base/file_text.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "core/media/photo.h"
#include "core/media/poster_tint.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMiB = 1'048'576;

// The file's bytes when it is at most the upload limit; a larger file fails with its size put
// into `too_large_size`.
Result<std::string> read_video(const fs::path& path, std::uintmax_t* too_large_size) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(ec.message() + ": " + to_utf8_lossy(path.native()));
  if (size > kMaxUploadVideoBytes) {
    *too_large_size = size;
    return fail("too large");
  }
  auto bytes = read_file_text(path, kMaxUploadVideoBytes);
  if (!bytes) return fail("ファイルを読めませんでした: " + to_utf8_lossy(path.native()));
  return std::move(*bytes);
}

std::optional<std::string> poster_jpeg(const fs::path& path, Clock& clock) {
  auto photo = prepare_photo(path, clock);
  if (!photo) return std::nullopt;
  return std::string(photo->jpeg.begin(), photo->jpeg.end());
}

}  // namespace

Result<UploadParts> read_upload_files(const UploadFiles& files, Clock& clock) {
  UploadParts parts;
  std::uintmax_t too_large = 0;
  auto main = read_video(files.video, &too_large);
  if (!main) {
    if (too_large == 0) return fail(main.error());
    return fail(format_message(MessageId{60}, {std::to_string(too_large / kMiB)}));
  }
  parts.main = std::move(*main);
  parts.sub = poster_jpeg(files.poster, clock);
  // The tint comes from the poster file itself, even when its JPEG could not be made.
  if (auto tint = poster_tint_of_file(files.poster)) parts.poster_tint = std::move(*tint);
  if (files.selfie_video) {
    std::uintmax_t ignored = 0;
    if (auto selfie = read_video(*files.selfie_video, &ignored)) {
      parts.selfie = std::move(*selfie);
      if (files.selfie_poster) parts.selfie_poster = poster_jpeg(*files.selfie_poster, clock);
    }
  }
  return parts;
}

}  // namespace velquist
