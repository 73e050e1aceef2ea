#include "core/diagnostics/diag_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "base/one_line_text.h"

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
  // A message can carry a library's or a device's text: one line whatever it holds, in the
  // journal and in the file alike.
  std::string line = one_line_text(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);

  std::lock_guard lock(g_log_mutex);
  if (!g_log_file) return;
  // Opened without waiting and only as a regular file: a FIFO in the log's place would
  // otherwise hold every thread that logs, the recording's among them. A link there is not
  // followed, so a planted one cannot make the tool append to another file.
  const int fd = ::open(g_log_file->c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string record = std::to_string(unix_seconds_now()) + " " + line;
    [[maybe_unused]] const ssize_t written = ::write(fd, record.data(), record.size());
  }
  ::close(fd);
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
