#pragma once

#include <glib.h>

#include <filesystem>
#include <memory>

namespace velquist {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// A desktop entry read like the tool's own files (only a small regular file, the open never
// waiting on a FIFO) and parsed by GLib's key-file reader, as the desktop parses it; none when
// it cannot be read or GLib refuses its text.
KeyFile read_desktop_entry(const std::filesystem::path& path);

}  // namespace velquist
