/*
 * Finds the sender to read frames from. The sender list is read from shared memory, trying several
 * sizes from large to small, and split into printable names. From those names a short candidate
 * list is built that favours the default name. Each candidate's 16-byte record is read and
 * decoded; a record is kept only when its handle is non-zero and its sides are in range.
 * find_sender repeats this every 50 ms, logging the list whenever it changes, until a candidate
 * yields a valid record or the search time runs out.
 */
#include "core/capture/spout_senders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/diagnostics/diag_log.h"
#include "platform/shared_frames/shared_memory.h"

namespace velquist {
namespace {

constexpr std::string_view kDefaultSender = "VRCSender1";
// Tried from largest to smallest; the first size that can be read is used.
constexpr std::size_t kListSizes[] = {16384, 8192, 4096, 2560};
constexpr std::uint32_t kMaxSide = 16384;

// Little-endian: bytes 01 02 00 00 give 0x0201 = 513. The caller must supply at least at + 4
// bytes.
std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A name is 1 to 255 bytes, each printable ASCII from 0x20 to 0x7E.
bool is_sender_name(std::span<const std::uint8_t> piece) {
  return !piece.empty() && piece.size() <= 255 &&
         std::all_of(piece.begin(), piece.end(),
                     [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// Case-insensitive, so "MyVrcCam" matches.
bool contains_vrc(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("vrc") != std::string::npos;
}

long long millis_between(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The list's bytes at the first size that can be read.
std::optional<std::vector<std::uint8_t>> read_sender_list() {
  for (const std::size_t size : kListSizes) {
    if (auto bytes = read_shared_memory(kSenderNamesObject, size)) return bytes;
  }
  return std::nullopt;
}

}  // namespace

// Splits at every NUL. The last piece may lack one, in which case it ends at the buffer's end.
// Empty pieces, such as the zero padding after the last name, fail is_sender_name and are dropped:
// the bytes A, NUL, NUL, B give the names A and B.
std::vector<std::string> parse_sender_names(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto nul = std::find(bytes.begin() + start, bytes.end(), std::uint8_t{0});
    const std::size_t end = static_cast<std::size_t>(nul - bytes.begin());
    const auto piece = bytes.subspan(start, end - start);
    if (is_sender_name(piece)) names.emplace_back(piece.begin(), piece.end());
    start = end + 1;
  }
  return names;
}

// Quotes and backslashes in a name get a backslash before them so the list stays readable.
std::string sender_list_debug(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (const char c : names[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

// At most two names. If the default name is listed, it is the only candidate. Otherwise the first
// name containing vrc comes first, followed by the default. The default is therefore always tried,
// even when it is not listed.
std::vector<std::string> sender_candidates(const std::vector<std::string>& names) {
  std::vector<std::string> candidates;
  auto choice = std::find(names.begin(), names.end(), kDefaultSender);
  if (choice == names.end()) choice = std::find_if(names.begin(), names.end(), contains_vrc);
  if (choice != names.end()) candidates.push_back(*choice);
  if (candidates.empty() || candidates.front() != kDefaultSender) {
    candidates.emplace_back(kDefaultSender);
  }
  return candidates;
}

// Rejects a zero handle and sides outside 1 to 16384; bytes after the first 16 are ignored.
std::optional<SenderInfo> decode_sender_info(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 16) return std::nullopt;
  const SenderInfo info{.share_handle = load_u32(bytes, 0),
                        .width = load_u32(bytes, 4),
                        .height = load_u32(bytes, 8),
                        .format = load_u32(bytes, 12)};
  const auto side_ok = [](std::uint32_t side) { return side >= 1 && side <= kMaxSide; };
  if (info.share_handle == 0 || !side_ok(info.width) || !side_ok(info.height)) return std::nullopt;
  return info;
}

// True when the list can be read at any of the tried sizes.
bool sender_list_published() { return read_sender_list().has_value(); }

std::vector<std::string> read_sender_names() {
  const auto bytes = read_sender_list();
  return bytes ? parse_sender_names(*bytes) : std::vector<std::string>{};
}

// Reads exactly the 16 bytes of the object named after the sender.
std::optional<SenderInfo> read_sender_info(std::string_view name) {
  const auto bytes = read_shared_memory(name, 16);
  if (!bytes) return std::nullopt;
  return decode_sender_info(*bytes);
}

// The search time is shown in whole seconds, truncated: 3000 ms gives 3 and 2500 ms gives 2.
std::string no_sender_found_text(std::chrono::milliseconds search_time,
                                 const std::vector<std::string>& names) {
  return fmt::format(
      "Spout の sender が {} 秒以内に見つかりませんでした（一覧: {}）。VRChat の OSC が有効で、"
      "カメラが開いているか確認してください",
      std::chrono::duration_cast<std::chrono::seconds>(search_time).count(),
      sender_list_debug(names));
}

// Each round rereads the list, logs it only when it differs from the previous round's, and tries
// the candidates in order. The time limit is checked only after a full round, so a zero
// search_time still runs one round and the last round may end a little past the limit.
Result<FoundSender> find_sender(Clock& clock, std::chrono::milliseconds search_time) {
  const auto search_start = clock.steady_now();
  std::vector<std::string> last_list;
  while (true) {
    auto names = read_sender_names();
    if (names != last_list) {
      log_line("[spout] sender 一覧: " + sender_list_debug(names));
      last_list = std::move(names);
    }
    // The range-for keeps the temporary candidate list alive, which lets the matching name be
    // moved into the result.
    for (auto& name : sender_candidates(last_list)) {
      if (const auto info = read_sender_info(name)) {
        log_line(
            fmt::format("[spout] sender \"{}\" を検出: {}x{} DXGI_FORMAT={} handle=0x{:x} ({} ms)",
                        name, info->width, info->height, info->format, info->share_handle,
                        millis_between(search_start, clock.steady_now())));
        return FoundSender{std::move(name), *info};
      }
    }
    if (clock.steady_now() - search_start >= search_time) {
      return fail(no_sender_found_text(search_time, last_list));
    }
    // Sleeps through the clock so tests can control the 50 ms polling interval.
    clock.sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velquist
