/*
 * Walks the path's bytes one UTF-8 sequence at a time, replacing each malformed byte.
 */
#include "core/path_text.h"

#include "core/utf8.h"

namespace velquist {

std::string path_display_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_sequence_length(text, pos);
    // A length of 0 marks a malformed byte. Exactly one byte is replaced and skipped, so "a\xFFb"
    // becomes "a", U+FFFD, "b".
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text, pos, length);
      pos += length;
    }
  }
  return out;
}

}  // namespace velquist
