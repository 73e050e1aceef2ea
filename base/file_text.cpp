#include "base/file_text.h"

#include <cstdio>

namespace velquist {

std::optional<std::string> read_file_text(const std::filesystem::path& file) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (!stream) return std::nullopt;
  std::string text;
  char buffer[1 << 14];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed) return std::nullopt;
  return text;
}

}  // namespace velquist
