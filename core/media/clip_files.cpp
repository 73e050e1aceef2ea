#include "core/media/clip_files.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/utf8.h"
#include "base/utf8.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// The prefix comes from the server's day and slot texts: keep it inside one file name.
std::string safe_prefix(std::string_view prefix) {
  std::string out(prefix);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) c = '_';
  }
  return out;
}

std::string source_name(const fs::path& source) {
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name.native())) return "file";
  return name.native();
}

// True when `name` joined to `folder` lands directly inside it.
bool stays_in(const fs::path& folder, const std::string& name) {
  return (folder / name).lexically_normal().parent_path() ==
         (folder / "x").lexically_normal().parent_path();
}

// Copies over an existing destination, then deletes the source (a failed delete is ignored).
std::error_code copy_then_remove(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec;
  std::error_code ignored;
  fs::remove(source, ignored);
  return {};
}

}  // namespace

Result<fs::path> move_into_folder(const fs::path& folder, const fs::path& source,
                                  std::string_view prefix) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // The name holds no separator and always contains "-", so it is never "." or "..".
  const std::string name = safe_prefix(prefix) + "-" + source_name(source);
  if (!stays_in(folder, name)) {
    return fail(Error::message("the file name leaves the folder: " + name)
                    .context("ファイルを移せませんでした: " + to_utf8_lossy(source.native())));
  }
  const fs::path target = folder / name;
  fs::rename(source, target, ec);
  if (!ec) return target;
  if (const std::error_code copy = copy_then_remove(source, target)) {
    return fail(Error::message(copy.message())
                    .context("ファイルを移せませんでした: " + to_utf8_lossy(source.native())));
  }
  return target;
}

Result<void> move_file(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::rename(source, destination, ec);
  if (!ec) return {};
  if (const std::error_code copy = copy_then_remove(source, destination)) {
    return fail(copy.message());
  }
  return {};
}

void remove_last_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder / "last", ignored);
}

Result<void> remove_file_owned(fs::path path) {
  if (::unlink(path.c_str()) != 0) return fail(std::generic_category().message(errno));
  return {};
}

}  // namespace velquist
