/*
 * Writes a VRChat-style output log for tests. Each event method builds a message, line puts a time
 * stamp in the clock's local time and a padded level before it, and raw appends the bytes and then
 * sets the file's last write time to the clock's time. The constructor taking an offset names the
 * file from the clock's time in that zone and keeps the offset, so every later stamp uses the same
 * zone.
 */
#include "tests/support/fake_vrchat_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace velquist::test {
namespace {

// The clock's local time in `format` (strftime's): in the zone `utc_offset` from UTC, or in the
// process's.
std::string local_time(Clock& clock, const char* format,
                       std::optional<std::chrono::minutes> utc_offset) {
  // Milliseconds are cut to whole seconds, as no format used here shows anything finer.
  std::time_t now = static_cast<std::time_t>(clock.now_unix_ms() / 1000);
  std::tm local{};
  if (utc_offset) {
    // Shifting the seconds by the offset and breaking them down as UTC gives the wall time in that
    // zone; for example 00:30 UTC with an offset of 540 minutes reads 09:30.
    now += std::chrono::duration_cast<std::chrono::seconds>(*utc_offset).count();
    ::gmtime_r(&now, &local);
  } else {
    ::localtime_r(&now, &local);
  }
  char text[64];
  // strftime returns the count of characters written, or 0 when the result would not fit in 64
  // bytes, which gives an empty string.
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

}  // namespace

FakeVrchatLog::FakeVrchatLog(std::filesystem::path folder, std::string_view stamp, Clock& clock)
    : folder_(std::move(folder)),
      file_(folder_ / ("output_log_" + std::string(stamp) + ".txt")),
      clock_(clock) {
  std::filesystem::create_directories(folder_);
  // Appending nothing creates the empty file and stamps its write time from the clock.
  raw("");
}

FakeVrchatLog::FakeVrchatLog(std::filesystem::path folder, Clock& clock,
                             std::optional<std::chrono::minutes> utc_offset)
    : FakeVrchatLog(std::move(folder), local_time(clock, "%Y-%m-%d_%H-%M-%S", utc_offset), clock) {
  // Set after delegating, because the delegated constructor leaves utc_offset_ empty; the file
  // name has already used the offset.
  utc_offset_ = utc_offset;
}

void FakeVrchatLog::raw(std::string_view bytes) {
  {
    // The stream closes at the end of this block, so the bytes are flushed before the write time
    // is set and cannot move it again.
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << bytes;
  }
  const auto written = std::chrono::sys_time<std::chrono::milliseconds>(
      std::chrono::milliseconds(clock_.now_unix_ms()));
  // from_sys turns the system-clock instant into a file-clock one, so the modification time
  // follows the given clock, fake or real.
  std::filesystem::last_write_time(file_, std::chrono::file_clock::from_sys(written));
}

void FakeVrchatLog::line(std::string_view level, std::string_view message) {
  std::string text = local_time(clock_, "%Y.%m.%d %H:%M:%S ", utc_offset_) + std::string(level);
  // The stamp "YYYY.MM.DD HH:MM:SS " is 20 characters, so resizing to 31 pads the level to 11;
  // "Log" gets 8 spaces after it, and a longer level would be cut.
  text.resize(20 + 11, ' ');  // VRChat pads the level to a fixed width
  raw(text + "-  " + std::string(message) + "\r\n");
}

void FakeVrchatLog::user_authenticated(std::string_view display_name, std::string_view user_id,
                                       SignIn form) {
  line("Log", std::string(form == SignIn::InBehaviour ? "[Behaviour] " : "") +
                  "User Authenticated: " + std::string(display_name) + " (" + std::string(user_id) +
                  ")");
}

void FakeVrchatLog::joined_world(std::string_view world_id) {
  line("Log", "[Behaviour] Joining " + std::string(world_id) + ":12345~region(jp)");
}

void FakeVrchatLog::entered_room(std::string_view name) {
  line("Log", "[Behaviour] Entering Room: " + std::string(name));
}

void FakeVrchatLog::left_room() { line("Log", "[Behaviour] OnLeftRoom"); }

// VRChat names each picture by its millisecond: no two screenshot lines are alike.
void FakeVrchatLog::screenshot() {
  // The counter is shared by every log in the process and wraps after .999, so screenshot lines
  // differ unless a thousand more are taken between two.
  static std::atomic<unsigned> taken = 0;
  char millisecond[8];
  std::snprintf(millisecond, sizeof millisecond, ".%03u", taken++ % 1000);
  line("Log", "[VRC Camera] Took screenshot to: C:\\Users\\steamuser\\Pictures\\VRChat\\" +
                  local_time(clock_, "%Y-%m\\VRChat_%Y-%m-%d_%H-%M-%S", utc_offset_) + millisecond +
                  "_1920x1080.png");
}

void FakeVrchatLog::quit() { line("Log", "VRCApplication: OnApplicationQuit at 812.5"); }

void FakeVrchatLog::noise() { line("Debug", "[Network Processing] RPC: 42 calls"); }

}  // namespace velquist::test
