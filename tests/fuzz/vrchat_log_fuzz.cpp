// VRChat's output log as the tool reads it: the input, cut at each 0xFF byte, is appended
// piece by piece to a growing log file, and every pass's complete lines go through the
// log-line parser into the presence. Every pass's text is whole lines, each ended by its line
// break, and UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "base/utf8.h"
#include "core/vrchat/log_parser.h"
#include "core/vrchat/log_tail.h"

namespace {

namespace fs = std::filesystem;
using namespace velquist;

const fs::path& log_folder() {
  static const fs::path folder = [] {
    auto dir = fs::temp_directory_path() / ("velquist-log-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::atexit([] { std::error_code ignored; fs::remove_all(log_folder(), ignored); });
    return dir;
  }();
  return folder;
}

void take(VrchatPresence& presence, std::string_view text) {
  if ((!text.empty() && !text.ends_with('\n')) || !is_valid_utf8(text)) std::abort();
  while (const auto line = next_log_line(text)) {
    if (auto event = parse_log_line(*line)) apply_log_event(presence, *event);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fs::path file = log_folder() / "output_log_2024-05-01_21-00-00.txt";
  std::ofstream(file, std::ios::binary | std::ios::trunc).close();
  LogCursor cursor{.folder = log_folder()};
  VrchatPresence presence;
  std::size_t at = 0;
  while (true) {
    const std::size_t cut = input.find('\xff', at);
    const std::string_view piece = input.substr(at, cut == std::string_view::npos ? cut : cut - at);
    std::ofstream(file, std::ios::binary | std::ios::app).write(piece.data(), static_cast<std::streamsize>(piece.size()));
    (void)read_new_log_lines(cursor, [&](LogLinesKind, std::string_view lines) {
      take(presence, lines);
    });
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  return 0;
}
