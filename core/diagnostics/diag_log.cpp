#include "core/diagnostics/diag_log.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace velquist {
namespace {

std::mutex g_log_mutex;
std::optional<std::filesystem::path> g_log_file;

constexpr std::uintmax_t kMaxLogBytes = 1'000'000;

long long unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

void log_line(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);

  std::lock_guard lock(g_log_mutex);
  if (!g_log_file) return;
  std::FILE* file = std::fopen(g_log_file->c_str(), "ab");
  if (file == nullptr) return;
  const std::string record = std::to_string(unix_seconds_now()) + " " + line;
  std::fwrite(record.data(), 1, record.size(), file);
  std::fclose(file);
}

void set_log_file(std::filesystem::path path) {
  std::lock_guard lock(g_log_mutex);
  g_log_file = std::move(path);
}

std::optional<std::filesystem::path> log_file() {
  std::lock_guard lock(g_log_mutex);
  return g_log_file;
}

std::filesystem::path prepare_log_file(const std::filesystem::path& local_dir) {
  std::error_code ec;
  std::filesystem::create_directories(local_dir, ec);
  std::filesystem::path path = local_dir / "dual-recording.log";
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxLogBytes) std::filesystem::remove(path, ec);
  set_log_file(path);
  return path;
}

}  // namespace velquist
