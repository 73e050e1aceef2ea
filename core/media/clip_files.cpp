/*
 * Places clip files into folders and recognises the names the capture gives them. copy_into_folder
 * builds "<prefix>-<name>", checks that it stays in the folder, then links or copies the file.
 * move_file renames, falling back to copy-then-delete. clip_file_stem and is_clip_file_name agree
 * on the "clip-" plus 13 digits stem, and is_queued_clip_file_name finds that stem after a prefix.
 * remove_last_folder and remove_file_owned delete without following links into directories.
 */
#include "core/media/clip_files.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/utf8.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// The prefix comes from the server's day and slot texts: keep it inside one file name.
std::string safe_prefix(std::string_view prefix) {
  std::string out(prefix);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // Separators and control bytes become "_", so "a/b" turns into "a_b". Bytes of 0x80 and above
    // are kept, so multi-byte UTF-8 survives.
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) c = '_';
  }
  return out;
}

std::string source_name(const fs::path& source) {
  const fs::path name = source.filename();
  // "." and ".." would point outside the file, and a non-UTF-8 name could not be written as JSON
  // text, so all of these fall back to "file".
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name.native())) return "file";
  return name.native();
}

// True when `name` joined to `folder` lands directly inside it.
bool stays_in(const fs::path& folder, const std::string& name) {
  // Joining "x" gives the folder's own normalised form to compare against. A name whose normalised
  // parent differs has climbed out or descended.
  return (folder / name).lexically_normal().parent_path() ==
         (folder / "x").lexically_normal().parent_path();
}

// Copies over an existing destination, then deletes the source (a failed delete is ignored).
std::error_code copy_then_remove(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // Any existing destination is replaced. On a failed copy the source is left untouched.
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec;
  std::error_code ignored;
  fs::remove(source, ignored);
  return {};
}

}  // namespace

Result<fs::path> copy_into_folder(const fs::path& folder, const fs::path& source,
                                  std::string_view prefix) {
  std::error_code ec;
  // Succeeds when the folder already exists. Only a real failure, such as a file in its place,
  // stops here.
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // The name holds no separator and always contains "-", so it is never "." or "..".
  const std::string name = safe_prefix(prefix) + "-" + source_name(source);
  // Every refusal after the folder exists carries the source path as context, written lossily so
  // that a non-UTF-8 path still shows.
  const auto refused = [&](Error error) {
    return fail(std::move(error).context("ファイルを移せませんでした: " +
                                         to_utf8_lossy(source.native())));
  };
  if (!stays_in(folder, name)) {
    return refused(Error::message("the file name leaves the folder: " + name));
  }
  const fs::path target = folder / name;
  std::error_code ignored;
  // create_hard_link fails on an existing target, so any earlier file of this name is removed
  // first. Its failure is ignored because the link or copy reports the real problem.
  fs::remove(target, ignored);
  fs::create_hard_link(source, target, ec);
  if (!ec) return target;
  // The hard link fails across file systems, among other cases. The byte copy is the fallback for
  // all of them.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // A partial copy is deleted so that no truncated file remains under the clip's name.
    fs::remove(target, ignored);
    return refused(Error::message(ec.message()));
  }
  return target;
}

Result<void> move_file(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // A rename fails between file systems, and that is the case the copy covers. The rename's own
  // error is dropped.
  fs::rename(source, destination, ec);
  if (!ec) return {};
  if (const std::error_code copy = copy_then_remove(source, destination)) {
    return fail(copy.message());
  }
  return {};
}

std::string clip_file_stem(std::uint64_t unix_ms) {
  std::string digits = std::to_string(unix_ms);
  // A value of 5 becomes "clip-0000000000005". A 13-digit value such as 1700000000000 is left as
  // is.
  if (digits.size() < kClipTimeDigits) digits.insert(0, kClipTimeDigits - digits.size(), '0');
  return "clip-" + digits;
}

bool is_clip_file_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "clip-";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  if (name.size() < kClipTimeDigits) return false;
  // Only the first 13 characters after "clip-" must be digits. What follows must then be exactly
  // one of the four suffixes.
  for (const char c : name.substr(0, kClipTimeDigits)) {
    if (c < '0' || c > '9') return false;
  }
  name.remove_prefix(kClipTimeDigits);
  return name == ".mp4" || name == ".jpg" || name == "-selfie.mp4" || name == "-selfie.jpg";
}

bool is_queued_clip_file_name(std::string_view name) {
  // Every occurrence is tried, because the prefix itself may contain "-clip-". For
  // "day-clip-x-clip-0000000000005.jpg", the first hit fails and the second succeeds.
  for (std::size_t at = name.find("-clip-"); at != std::string_view::npos;
       at = name.find("-clip-", at + 1)) {
    // at > 0 demands a non-empty prefix before the dash, so a bare "-clip-..." is rejected.
    if (at > 0 && is_clip_file_name(name.substr(at + 1))) return true;
  }
  return false;
}

void remove_last_folder(const fs::path& folder) {
  const fs::path last = folder / kLastFolder;
  std::error_code ignored;
  // symlink_status does not follow the link, so a link named "last" is seen as a link even when it
  // points at a directory.
  const fs::file_status status = fs::symlink_status(last, ignored);
  if (fs::is_symlink(status)) {
    fs::remove(last, ignored);
    return;
  }
  // A missing entry or a regular file is left alone.
  if (!fs::is_directory(status)) return;
  fs::remove(last / kLastVideo, ignored);
  fs::remove(last / kLastSelfieVideo, ignored);
  // remove refuses a non-empty directory, so the folder disappears only when nothing but the two
  // known files was in it.
  fs::remove(last, ignored);
}

Result<void> remove_file_owned(fs::path path) {
  // unlink never removes a directory. errno is read right after the call, before anything can
  // overwrite it.
  if (::unlink(path.c_str()) != 0) return fail(std::generic_category().message(errno));
  return {};
}

}  // namespace velquist
