// Throughput of the VRChat log path over a generated log (200 MiB unless told), beside
// `grep -c -F "[Behaviour]"` over the same file in the same run: the watcher's whole path
// (`read_new_log_lines` from the file's start, each block of lines walked with
// `next_log_line` and `parse_log_line`), its reads alone, the UTF-8 check alone, the parser
// over line views of 1 MiB chunks read with fread, and the catch-up when the tool starts
// after VRChat (the first read: the last 8 MiB parsed, and the search backwards for the
// sign-in, which this log holds only on its first line).
//
//   log_parser_bench [megabytes]

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "core/vrchat/log_parser.h"
#include "core/vrchat/log_tail.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A realistic mix: most lines are engine chatter that matches no rule, some are
// "[Behaviour]" lines about other things, a few are the events the watcher wants, and a few
// are continuation lines of stack traces without a time stamp.
void write_log(const std::filesystem::path& path, std::size_t bytes) {
  const std::string user = "usr_0123abcd-4567-89ef-abcd-0123456789ab";
  const std::string world = "wrld_4432ea9b-729c-46e3-8eaf-846aa0a37fdd";
  const std::vector<std::string> chatter = {
      "Debug      -  [Network Processing] RPC: ProcessEvent(Target=VRC_EventHandler, Event=7)",
      "Log        -  [AssetBundleDownloadManager] Unpacking asset bundle for avtr_1b2c3d4e",
      "Warning    -  The referenced script (Unknown) on this Behaviour is missing!",
      "Log        -  [Behaviour] Initialized PlayerAPI \"SomeoneElse\" is remote",
      "Log        -  [Behaviour] OnPlayerJoined SomeoneElse (" + user + ")",
      "Debug      -  [API] Requesting Get avatars/avtr_1b2c3d4e {{}} disableCache: False",
      "Log        -  [Always] uSpeak: SetInputDevice 0 (3 total) 'Microphone (Realtek(R) Audio)'",
      "Error      -  [Video Playback] ERROR: Video unavailable",
      "Log        -  [Behaviour] Initialized PlayerAPI \"みかん🍊\" is remote",
  };
  const std::vector<std::string> events = {
      "Log        -  [Behaviour] Joining or Creating Room: The Great Pug",
      "Log        -  [Behaviour] Joining " + world + ":12345~region(jp)",
      "Log        -  [Behaviour] Entering Room: The Great Pug",
      "Log        -  [Behaviour] OnLeftRoom",
      "Log        -  [VRC Camera] Took screenshot to: C:\\Users\\a\\Pictures\\VRChat\\x.png",
  };
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 random(42);
  std::string line = "2024.05.01 21:00:00 Log        -  User Authenticated: Alice (" + user + ")\r\n";
  out << line;
  std::size_t written = line.size();
  while (written < bytes) {
    const unsigned pick = random() % 1000;
    if (pick < 20) {
      line = "   at UnityEngine.Debug.LogError (System.Object message) [0x00000] in <0>:0\r\n";
    } else {
      line = "2024.05.01 21:" + std::to_string(10 + pick % 50) + ":" +
             std::to_string(10 + random() % 50) + " " +
             (pick < 25 ? events[pick % events.size()] : chatter[pick % chatter.size()]) + "\r\n";
      if (pick % 7 == 0) line += "\r\n";  // VRChat leaves blank lines between entries
    }
    out << line;
    written += line.size();
  }
}

bool sign_in_seen = false;

enum class Path {
  Watcher,    // read_new_log_lines, next_log_line, parse_log_line: what the watcher does
  ReadOnly,   // read_new_log_lines alone: the reads, the carry and the UTF-8 check
  CheckOnly,  // is_valid_utf8 alone: the clean-up of text that needs none
  Views,      // next_log_line, parse_log_line
  CatchUp,    // the first read_new_log_lines of a tool started after VRChat, parsed
};

// The folder's one log as the tail knows it, with nothing of it seen yet: all of it is what
// VRChat wrote while the tool watched.
velquist::LogMark unseen(const std::filesystem::path& folder) {
  const std::filesystem::path log = std::filesystem::directory_iterator(folder)->path();
  struct statx sx {};
  ::statx(AT_FDCWD, log.c_str(), 0, STATX_INO | STATX_BTIME, &sx);
  velquist::LogFileId id{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, {}};
  if ((sx.stx_mask & STATX_BTIME) != 0) id.born = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return {id, 0};
}

// The log as the watcher takes it, pass after pass, everything fresh from the file's start;
// or, for the catch-up, its first read alone.
std::size_t follow_log(const std::filesystem::path& folder, std::uint64_t size, Path way,
                       std::size_t& lines) {
  velquist::LogCursor cursor{folder};
  if (way != Path::CatchUp) cursor.marks.push_back(unseen(folder));
  std::size_t events = 0;
  lines = 0;
  const velquist::LogLinesSink sink = [&](velquist::LogLinesKind, std::string_view text) {
    if (way == Path::ReadOnly) {
      events += text.size() & 1;
      return;
    }
    while (const auto line = velquist::next_log_line(text)) {
      ++lines;
      const auto event = velquist::parse_log_line(*line);
      if (!event) continue;
      ++events;
      sign_in_seen |= std::holds_alternative<velquist::LogEvent::UserAuthenticated>(event->value);
    }
  };
  do {
    if (const auto read = velquist::read_new_log_lines(cursor, sink); !read) {
      std::fprintf(stderr, "%s\n", read.error().full_text().c_str());
      std::exit(1);
    }
  } while (cursor.offset < size && way != Path::CatchUp);
  return events;
}

// Reads the file in 1 MiB chunks and handles each chunk's whole lines along `way`; a line cut
// by the chunk's end is carried over to the next read.
std::size_t parse_chunks(const std::filesystem::path& path, Path way, std::size_t& lines) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::vector<char> buffer(1 << 20);
  std::size_t carried = 0;
  std::size_t events = 0;
  lines = 0;
  while (const std::size_t n =
             std::fread(buffer.data() + carried, 1, buffer.size() - carried, file)) {
    std::string_view text(buffer.data(), carried + n);
    const std::size_t end = text.rfind('\n') + 1;  // 0 when no line ends here
    std::string_view whole = text.substr(0, end);
    if (way == Path::CheckOnly) {
      events += velquist::is_valid_utf8(whole) ? 0 : 1;
    } else {
      while (const auto line = velquist::next_log_line(whole)) {
        ++lines;
        if (velquist::parse_log_line(*line)) ++events;
      }
    }
    carried = text.size() - end;
    std::memmove(buffer.data(), buffer.data() + end, carried);
    if (carried == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  std::fclose(file);
  return events;
}

// grep's count, read through a pipe: with its output on /dev/null GNU grep stops at the
// first match, which would time nothing.
long run_grep(const std::filesystem::path& path) {
  const std::string command = "grep -c -F \"[Behaviour]\" " + path.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  long count = -1;
  if (pipe == nullptr || std::fscanf(pipe, "%ld", &count) != 1) count = -1;
  if (pipe != nullptr) ::pclose(pipe);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("velquist-log-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "output_log_bench.txt";
  write_log(path, megabytes << 20);
  const std::uint64_t size = std::filesystem::file_size(path);

  run_grep(path);  // warms the page cache, so every run reads the file from memory
  auto start = Clock::now();
  const long grep_count = run_grep(path);
  const double grep_seconds = seconds_since(start);

  std::size_t lines = 0;
  std::size_t watcher_events = 0;
  std::size_t view_events = 0;
  std::size_t catch_up_events = 0;
  const struct {
    const char* name;
    Path way;
  } paths[] = {
      {"watcher: read_new_log_lines + next_log_line + parse", Path::Watcher},
      {"read_new_log_lines alone (reads, UTF-8 check)", Path::ReadOnly},
      {"is_valid_utf8 alone", Path::CheckOnly},
      {"next_log_line + parse_log_line (views)", Path::Views},
      {"catch-up: first read (8 MiB + search for the sign-in)", Path::CatchUp},
  };
  double timings[std::size(paths)];
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    const Path way = paths[i].way;
    start = Clock::now();
    std::size_t catch_up_lines = 0;
    const std::size_t found =
        way == Path::Watcher || way == Path::ReadOnly ? follow_log(folder, size, way, lines)
        : way == Path::CatchUp                        ? follow_log(folder, size, way, catch_up_lines)
                                                      : parse_chunks(path, way, lines);
    timings[i] = seconds_since(start);
    if (way == Path::Watcher) watcher_events = found;
    if (way == Path::Views) view_events = found;
    if (way == Path::CatchUp) catch_up_events = found;
    if (way == Path::Watcher) sign_in_seen = false;
  }
  // grep again, so a change in the machine's load during the run shows as two grep figures.
  start = Clock::now();
  run_grep(path);
  const double grep_after = seconds_since(start);
  std::filesystem::remove_all(folder);

  std::printf("log: %zu MiB, %zu lines, %zu events, %ld lines with [Behaviour]\n", megabytes, lines,
              view_events, grep_count);
  if (watcher_events != view_events) {
    std::printf("the watcher's path found %zu events, the views %zu\n", watcher_events,
                view_events);
  }
  std::printf("catch-up: %zu events, the sign-in %s\n", catch_up_events,
              sign_in_seen ? "among them" : "MISSED");
  std::printf("%-54s %.3f s (after: %.3f s)\n", "grep -c -F \"[Behaviour]\"", grep_seconds,
              grep_after);
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    std::printf("%-54s %.3f s, ratio to grep %.2f\n", paths[i].name, timings[i],
                timings[i] / grep_seconds);
  }
}
