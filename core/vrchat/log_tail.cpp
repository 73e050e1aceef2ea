#include "core/vrchat/log_tail.h"

#include <system_error>
#include <utility>

#include "base/file_text.h"
#include "base/utf8.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFirstReadLimit = 8 * 1024 * 1024;
constexpr std::uint64_t kReadLimit = kFirstReadLimit;
constexpr std::size_t kCarryLimit = 1024 * 1024;

Error file_error(const std::string& what, const fs::path& path, const std::string& reason) {
  return Error::message(path.string() + " " + what + ": " + reason);
}

// The newest output log in `folder`; a folder that does not exist holds none.
Result<std::optional<fs::path>> newest_log(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<fs::path>{};
  if (ec) return fail(file_error("を一覧できません", folder, ec.message()));
  std::optional<std::string> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_output_log_name(name) && (!best || name > *best)) best = std::move(name);
  }
  if (ec) return fail(file_error("を一覧できません", folder, ec.message()));
  if (!best) return std::optional<fs::path>{};
  return std::optional<fs::path>(folder / *best);
}

// Moves every complete line out of `carry`, made UTF-8.
std::string take_complete_lines(std::string& carry) {
  const std::size_t last_lf = carry.rfind('\n');
  if (last_lf == std::string::npos) {
    // A line that never ends (a damaged log) must not grow the carry without bound.
    if (carry.size() > kCarryLimit) carry.clear();
    return {};
  }
  // Only the unfinished line is copied; the complete ones keep the storage they were read into.
  std::string lines = std::exchange(carry, carry.substr(last_lf + 1));
  lines.resize(last_lf + 1);
  replace_invalid_utf8(lines);
  return lines;
}

Result<LogLines> read_into(LogCursor& c, bool was_started) {
  auto newest = newest_log(c.folder);
  if (!newest) return std::unexpected(newest.error());
  if (*newest != c.file) {
    c.file = *newest;
    c.offset = 0;
    c.carry.clear();
  }
  if (!c.file) return LogLines{};

  // A FIFO or a device planted under a log's name is refused, never waited on or read.
  auto file = RegularFile::open(*c.file);
  if (!file) return fail(file_error("を開けません", *c.file, file.error().full_text()));
  const std::uint64_t size = file->size();
  if (size < c.offset) {
    c.offset = 0;
    c.carry.clear();
  }
  bool jumped = false;
  if (!was_started && size - c.offset > kFirstReadLimit) {
    c.offset = size - kFirstReadLimit;
    jumped = true;
  }
  // Each pass reads a bounded share, after the carry; what is left waits for the next one.
  const std::size_t carried = c.carry.size();
  auto read = file->read_from(c.offset, kReadLimit, c.carry);
  if (!read) return fail(file_error("を読めません", *c.file, read.error().full_text()));
  c.offset += c.carry.size() - carried;

  if (jumped) {
    // The read began inside a line: its start lies before the window.
    const std::size_t first_lf = c.carry.find('\n', carried);
    c.carry.erase(carried,
                  first_lf == std::string::npos ? std::string::npos : first_lf + 1 - carried);
  }
  LogLines lines;
  (was_started ? lines.fresh : lines.catch_up) = take_complete_lines(c.carry);
  return lines;
}

}  // namespace

bool is_output_log_name(const std::string& name) {
  return name.size() >= 11 && name.starts_with("output_log_") && name.ends_with(".txt") &&
         is_valid_utf8(name);
}

LogRead read_new_log_lines(LogCursor cursor) {
  // Set before anything can fail, so a failed first read still ends the catch-up.
  const bool was_started = std::exchange(cursor.started, true);
  Result<LogLines> lines = read_into(cursor, was_started);
  return {std::move(cursor), std::move(lines)};
}

}  // namespace velquist
