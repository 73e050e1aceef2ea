#include "core/vrchat/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ranges>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_text.h"
#include "base/utf8.h"
#include "core/vrchat/log_parser.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFirstReadLimit = 8 * 1024 * 1024;
constexpr std::uint64_t kReadLimit = kFirstReadLimit;
constexpr std::size_t kCarryLimit = 1024 * 1024;
// Reads go through a buffer this small so the kernel's copy, the UTF-8 check and the parse
// meet the bytes in the cache; an 8 MiB buffer cost more per byte than all of them.
constexpr std::uint64_t kBlock = 64 * 1024;
// The backwards search for the presence reads larger blocks: it only looks for a few texts.
constexpr std::uint64_t kSearchBlock = 256 * 1024;
// Folder times have the coarse clock's grain (and whole seconds on some file systems): a log
// added within that grain of a listing could leave the time unchanged, so a folder changed
// this recently is listed again.
constexpr std::time_t kFolderTimeGrain = 2;
// A log VRChat writes while its folder is looked at is stamped a moment after the clock was
// read for the look; a time further ahead was not written now.
constexpr std::time_t kAheadGrain = 2;

Error file_error(const std::string& what, const fs::path& path, const std::string& reason) {
  return Error::message(path.string() + " " + what + ": " + reason);
}

// The output log names in `folder`; a folder that does not exist holds none.
Result<std::vector<std::string>> list_log_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return names;
  if (ec) return fail(file_error("を一覧できません", folder, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_output_log_name(name)) names.push_back(std::move(name));
  }
  if (ec) return fail(file_error("を一覧できません", folder, ec.message()));
  return names;
}

bool later(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// What one look at a log's name found: the file it names now, when that is a regular file.
struct LogLook {
  LogFileId id;
  std::uint64_t size = 0;
  bool born_known = false;
};

std::optional<LogLook> look_at(const fs::path& file) {
  struct statx sx {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &sx) !=
          0 ||
      !S_ISREG(sx.stx_mode)) {
    return std::nullopt;
  }
  LogLook look;
  look.id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  look.id.inode = sx.stx_ino;
  look.size = sx.stx_size;
  look.born_known = (sx.stx_mask & STATX_BTIME) != 0;
  if (look.born_known) look.id.born = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return look;
}

// An older line that decides part of the presence, and where it starts in the file.
struct DecidingLine {
  std::uint64_t start;
  std::string text;
};

// Looks in `text` (complete lines) for the last line of an event setting one of `open`,
// and then the last before it for what is left, and so on; takes what they decide out of
// `open`. Only lines holding one of the markers are parsed.
void find_deciding_in(std::string_view text, std::uint64_t at, unsigned& open,
                      std::vector<DecidingLine>& found) {
  std::vector<std::size_t> starts;
  for (const std::string_view marker : presence_markers(open)) {
    for (std::size_t hit = text.find(marker); hit != std::string_view::npos;
         hit = text.find(marker, hit + marker.size())) {
      const std::size_t feed = text.rfind('\n', hit);
      starts.push_back(feed == std::string_view::npos ? 0 : feed + 1);
    }
  }
  std::ranges::sort(starts, std::greater<>());
  const auto [dupes_begin, dupes_end] = std::ranges::unique(starts);
  starts.erase(dupes_begin, dupes_end);
  for (const std::size_t start : starts) {
    std::string_view line = text.substr(start);
    line = line.substr(0, line.find('\n'));
    while (line.ends_with('\r')) line.remove_suffix(1);
    const std::optional<LogEvent> event = parse_log_line(line);
    const unsigned parts = event ? presence_parts_set_by(*event) & open : 0;
    if (parts == 0) continue;
    found.push_back({at + start, std::string(line)});
    open &= ~parts;
    if (open == 0) return;
  }
}

// The lines deciding the presence among the complete lines before `end`, newest first,
// searched backwards a block at a time until every part is decided or the file's start.
Result<std::vector<DecidingLine>> find_deciding_lines(const RegularFile& file, std::uint64_t end) {
  std::vector<DecidingLine> found;
  unsigned open = kAllPresenceParts;
  std::string block;
  bool end_is_line_end = false;  // the file's last line may be unfinished
  while (open != 0 && end > 0) {
    const std::uint64_t start = end > kSearchBlock ? end - kSearchBlock : 0;
    block.clear();
    auto read = file.read_from(start, end - start, block);
    if (!read) return std::unexpected(read.error());
    const std::string_view text = block;
    // Only lines wholly inside the block count: one cut at either edge is taken whole by the
    // next block, or is longer than a block (no event line is).
    std::size_t to = text.size();
    if (!end_is_line_end || text.size() < end - start) {
      const std::size_t last = text.rfind('\n');
      to = last == std::string_view::npos ? 0 : last + 1;
    }
    const std::size_t first = start == 0 ? std::string_view::npos : text.find('\n');
    const std::size_t from = start == 0 ? 0 : (first == std::string_view::npos ? to : first + 1);
    if (from < to) find_deciding_in(text.substr(from, to - from), start + from, open, found);
    if (start == 0) break;
    if (first == std::string_view::npos || start + first + 1 >= end) {
      end = start;  // the block lies inside one long line
      end_is_line_end = false;
    } else {
      end = start + first + 1;
      end_is_line_end = true;
    }
  }
  return found;
}

// The deciding lines that start before `window` (the window's first whole line comes after
// its first line feed), oldest first, as one text.
std::string lines_before_window(std::vector<DecidingLine> found, std::uint64_t window) {
  std::string text;
  for (const DecidingLine& line : std::views::reverse(found)) {
    if (line.start > window) continue;
    text += line.text;
    text += '\n';
  }
  replace_invalid_utf8(text);
  return text;
}

void hand_on(LogLinesKind kind, std::string_view lines, const LogLinesSink& sink) {
  if (lines.empty()) return;
  if (is_valid_utf8(lines)) {
    sink(kind, lines);
  } else {
    std::string repaired(lines);
    replace_invalid_utf8(repaired);
    sink(kind, repaired);
  }
}

// Hands on the complete lines at the front of `carry` (which begins at `carry_at` in the file)
// and leaves the unfinished rest; the lines are taken out, and counted as handed on in `mark`,
// even when the sink throws. Lines that end at or before the mark's old part are catch-up.
void hand_on_lines(std::string& carry, std::uint64_t carry_at, std::size_t searched_from,
                   LogMark& mark, const LogLinesSink& sink) {
  const char* data = carry.data();
  const auto* last =
      static_cast<const char*>(::memrchr(data + searched_from, '\n', carry.size() - searched_from));
  if (last == nullptr) {
    // A line that never ends (a damaged log) must not grow the carry without bound.
    if (carry.size() > kCarryLimit) carry.clear();
    return;
  }
  const std::size_t taken = static_cast<std::size_t>(last - data) + 1;
  std::size_t old_end = 0;  // the catch-up lines are carry[0, old_end)
  if (mark.old_until >= carry_at + taken) {
    old_end = taken;
  } else if (mark.old_until > carry_at) {
    const std::string_view before(data, static_cast<std::size_t>(mark.old_until - carry_at));
    const std::size_t feed = before.rfind('\n');
    old_end = feed == std::string_view::npos ? 0 : feed + 1;
  }
  mark.old_until = std::max(mark.old_until, carry_at + taken);
  struct TakeOut {
    std::string& carry;
    std::size_t taken;
    ~TakeOut() { carry.erase(0, taken); }
  } take_out{carry, taken};
  const std::string_view lines(data, taken);
  hand_on(LogLinesKind::CatchUp, lines.substr(0, old_end), sink);
  hand_on(LogLinesKind::Fresh, lines.substr(old_end), sink);
}

// What a catch-up did not read of the log's old part (its first `old_until` bytes) is old all
// the same: the next read begins at the last of them, inside the line that holds it, and drops
// that line.
void leave_unread_as_old(LogCursor& c, std::uint64_t old_until) {
  if (c.offset >= old_until) return;
  c.offset = old_until - 1;
  c.carry.clear();
  c.in_cut_line = true;
}

// Another file, or none: nothing read of it yet.
void forget_file(LogCursor& c, std::optional<LogFileId> id) {
  c.file_id = id;
  c.offset = 0;
  c.carry.clear();
  c.in_cut_line = false;
}

// The mark of the log looked at now, `size` bytes long, made the most recent: a log never
// looked at before (or forgotten since) is old up to its size.
LogMark& mark_of(LogCursor& c, const LogFileId& id, std::uint64_t size) {
  auto found = std::ranges::find(c.marks, id, &LogMark::id);
  LogMark mark = found != c.marks.end() ? *found : LogMark{id, size};
  if (found != c.marks.end()) c.marks.erase(found);
  // A log shorter than its old part was cut or written over: what it holds now is a first look.
  if (size < mark.old_until) mark.old_until = size;
  if (c.marks.size() == kLogMarksKept) c.marks.erase(c.marks.begin());
  c.marks.push_back(mark);
  return c.marks.back();
}

Result<void> read_into(LogCursor& c, const std::timespec& now, const LogLinesSink& sink) {
  auto newest = newest_output_log(c.folder, c.listing, now);
  if (!newest) return std::unexpected(newest.error());
  c.file.reset();
  if (*newest) c.file = std::move((*newest)->path);
  if (!c.file) {
    forget_file(c, std::nullopt);
    return {};
  }
  // The file is judged by what it is, not by its name. Anything but a regular file goes on
  // to the open, which refuses it; the cursor stays with the file it knows.
  const std::optional<LogLook> look = look_at(*c.file);
  const bool another_file = look && look->id != c.file_id;
  if (another_file) forget_file(c, look->id);
  LogMark* mark = look ? &mark_of(c, look->id, look->size) : nullptr;
  // Nothing added: the look is all this read costs.
  if (look && look->size == c.offset) return {};
  // A FIFO or a device planted under a log's name is refused, never waited on or read.
  auto file = RegularFile::open(*c.file);
  if (!file) {
    // A catch-up that could not begin leaves the log as it stands old all the same.
    if (mark != nullptr) leave_unread_as_old(c, mark->old_until);
    return fail(file_error("を開けません", *c.file, file.error().full_text()));
  }
  // The name was given to another file since the look: the next read judges what it names.
  if (!look || file->device() != look->id.device || file->inode() != look->id.inode) {
    if (another_file) c.file_id.reset();
    return {};
  }
  const std::uint64_t size = file->size();
  if (size < c.offset) {
    c.offset = 0;
    c.carry.clear();
    c.in_cut_line = false;
    mark->old_until = std::min(mark->old_until, size);
  }
  // However the catch-up ends early, by an error or by an exception from the sink, what it
  // left unread of the old part must never come back as fresh lines (an old screenshot would
  // press the shutter).
  struct OnEarlyEnd {
    LogCursor& c;
    std::uint64_t old_until;
    bool done = false;
    ~OnEarlyEnd() {
      if (!done) leave_unread_as_old(c, old_until);
    }
  };
  std::optional<OnEarlyEnd> on_early_end;
  if (c.offset < mark->old_until) on_early_end.emplace(c, mark->old_until);
  if (c.offset == 0 && size > kFirstReadLimit && mark->old_until > 0) {
    const std::uint64_t window = size - kFirstReadLimit;
    auto deciding = find_deciding_lines(*file, size);
    if (!deciding) return fail(file_error("を読めません", *c.file, deciding.error().full_text()));
    const std::string older = lines_before_window(std::move(*deciding), window);
    c.offset = window;
    c.in_cut_line = true;  // the window begins inside a line, whose start lies before it
    if (!older.empty()) sink(LogLinesKind::CatchUp, older);
  }
  // Each read takes a bounded share, a block at a time; what is left waits for the next one.
  for (std::uint64_t share = kReadLimit; share > 0;) {
    const std::size_t carried = c.carry.size();
    auto read = file->read_from(c.offset, std::min(kBlock, share), c.carry);
    if (!read) return fail(file_error("を読めません", *c.file, read.error().full_text()));
    const std::size_t got = c.carry.size() - carried;
    if (got == 0) break;
    c.offset += got;
    share -= got;
    std::size_t searched_from = carried;
    if (c.in_cut_line) {
      const std::size_t feed = c.carry.find('\n');
      c.carry.erase(0, feed == std::string::npos ? std::string::npos : feed + 1);
      c.in_cut_line = feed == std::string::npos;
      searched_from = 0;
    }
    hand_on_lines(c.carry, c.offset - c.carry.size(), searched_from, *mark, sink);
  }
  if (on_early_end) on_early_end->done = true;
  return {};
}

}  // namespace

bool is_output_log_name(const std::string& name) {
  return name.size() >= 11 && name.starts_with("output_log_") && name.ends_with(".txt") &&
         is_valid_utf8(name);
}

bool written_later(const std::timespec& a, const std::timespec& b, const std::timespec& now) {
  std::timespec bound = now;
  bound.tv_sec += kAheadGrain;
  const bool a_now = !later(a, bound);
  const bool b_now = !later(b, bound);
  if (a_now != b_now) return a_now;
  return later(a, b);
}

Result<std::optional<OutputLog>> newest_output_log(const fs::path& folder,
                                                   LogFolderListing& listing,
                                                   const std::timespec& now) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    listing = {};
    if (errno == ENOENT) return std::optional<OutputLog>{};
    auto names = list_log_names(folder);  // its error says why
    if (!names) return std::unexpected(names.error());
    return std::optional<OutputLog>{};
  }
  const LogFolderStamp seen{st.st_dev, st.st_ino, st.st_ctim};
  bool look_at_all =
      ++listing.looks >= kFullLookEvery || listing.written.size() != listing.names.size();
  if (listing.stamp != seen) {
    auto names = list_log_names(folder);
    if (!names) {
      listing = {};
      return std::unexpected(names.error());
    }
    listing.names = std::move(*names);
    listing.stamp.reset();
    if (seen.changed.tv_sec + kFolderTimeGrain < std::time(nullptr)) listing.stamp = seen;
    look_at_all = true;
  }
  if (look_at_all) {
    listing.looks = 0;
    listing.written.assign(listing.names.size(), std::nullopt);
  }
  // Which of two known logs ranks first: written later, else the greater name.
  const auto ranks_before = [&](std::size_t a, std::size_t b) {
    const std::timespec& ta = *listing.written[a];
    const std::timespec& tb = *listing.written[b];
    return written_later(ta, tb, now) ||
           (!written_later(tb, ta, now) && listing.names[a] > listing.names[b]);
  };
  // Every log is looked at through the folder's own descriptor: a name inside it, rather than
  // the whole path walked again for each of thousands of logs.
  struct FolderHandle {
    int fd;
    ~FolderHandle() {
      if (fd >= 0) ::close(fd);
    }
  } handle{look_at_all ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1};
  // A log looked at now: when it was last written, or none when it is gone since the listing
  // (which is then made again next time).
  const auto look_at_log = [&](std::size_t i) {
    struct stat log {};
    const int looked = handle.fd >= 0
                           ? ::fstatat(handle.fd, listing.names[i].c_str(), &log, 0)
                           : ::stat((folder / listing.names[i]).c_str(), &log);
    if (looked != 0) {
      listing.written[i].reset();
      listing.stamp.reset();
      return;
    }
    listing.written[i] = log.st_mtim;
  };
  // The two that lead, in order, among `candidates` still there.
  const auto leaders_of = [&](const auto& candidates) {
    std::array<std::optional<std::size_t>, 2> leaders;
    for (const std::optional<std::size_t>& i : candidates) {
      if (!i || !listing.written[*i]) continue;
      if (!leaders[0] || ranks_before(*i, *leaders[0])) {
        leaders[1] = leaders[0];
        leaders[0] = i;
      } else if (!leaders[1] || ranks_before(*i, *leaders[1])) {
        leaders[1] = i;
      }
    }
    return leaders;
  };
  if (look_at_all) {
    std::vector<std::optional<std::size_t>> all(listing.names.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      look_at_log(i);
      all[i] = i;
    }
    listing.leaders = leaders_of(all);
  } else {
    // The other logs stay as they were: nothing VRChat does writes them.
    for (const std::optional<std::size_t>& i : listing.leaders) {
      if (i) look_at_log(*i);
    }
    listing.leaders = leaders_of(listing.leaders);
  }
  // The log written last, under the name the folder is asked by now.
  const std::optional<std::size_t> newest = listing.leaders[0];
  if (!newest) return std::optional<OutputLog>{};
  return OutputLog{folder / listing.names[*newest], *listing.written[*newest]};
}

std::timespec file_clock_now() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

Result<void> read_new_log_lines(LogCursor& cursor, const LogLinesSink& sink,
                                const std::timespec& now) {
  return read_into(cursor, now, sink);
}

}  // namespace velquist
