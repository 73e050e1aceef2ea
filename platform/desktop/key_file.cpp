#include "platform/desktop/key_file.h"

#include <cstdint>

#include "base/file_text.h"

namespace velquist {
namespace {

// Far above any desktop entry a desktop or a user writes.
constexpr std::uint64_t kMaxEntryBytes = 1024 * 1024;

}  // namespace

KeyFile read_desktop_entry(const std::filesystem::path& path) {
  const auto text = read_file_text(path, kMaxEntryBytes);
  if (!text) return nullptr;
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE,
                                 nullptr)) {
    return nullptr;
  }
  return file;
}

}  // namespace velquist
