#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/service/moment.h"

namespace velquist {

// A guest's clip kept on this PC until it can be posted.
struct QueuedClip {
  std::string day;
  std::string slot;
  SlotKind kind = SlotKind::Now;
  // Milliseconds since 1970 on the server-corrected clock when the clip was queued.
  std::uint64_t recorded_at = 0;
  std::filesystem::path video;
  std::filesystem::path poster;
  std::optional<std::filesystem::path> selfie_video;
  std::optional<std::filesystem::path> selfie_poster;
  std::optional<std::string> world_id;
  std::optional<std::string> world_name;
  // The server whose slot the clip was recorded for, as its clients build on it
  // (`api_base_url`): it is posted there and nowhere else. Absent in a file written before
  // clips named theirs, when every clip was the configured server's.
  std::optional<std::string> server = {};

  bool operator==(const QueuedClip&) const = default;
};

// The guest clip queue as stored in trial_queue.json, clips in insertion order.
struct TrialQueue {
  std::vector<QueuedClip> clips;

  bool operator==(const TrialQueue&) const = default;
};

// The queue operations compare day and slot texts byte for byte and act on the first match
// in queue order (an old file may hold duplicates). None of them touches a file.

// Whether `clip` is to be posted to `server`: it names that server, or it names none (the
// caller passes the configured server, which such a clip was queued for).
bool queued_for(const QueuedClip& clip, std::string_view server);
// Names `server` on every clip that names none, and counts the clips queued for it: before
// the configured server changes, so that its clips stay its own.
std::size_t claim_queued_clips(std::vector<QueuedClip>& queue, std::string_view server);

// Removes the first clip of the same day, slot and server, appends `clip` at the end, and
// returns the removed clip.
std::optional<QueuedClip> put_queued_clip(std::vector<QueuedClip>& queue, QueuedClip clip);
// Removes and returns the first clip of that day and slot queued for `server`; the rest keep
// their order.
std::optional<QueuedClip> take_queued_clip(std::vector<QueuedClip>& queue, std::string_view day,
                                           std::string_view slot, std::string_view server);
// Keeps the clips of `day` in the queue and returns all others, both in queue order.
std::vector<QueuedClip> drain_other_days(std::vector<QueuedClip>& queue, std::string_view day);
// Keeps the clips of `day` and of later days in the queue and returns all others, both in
// queue order. Day texts "YYYY-MM-DD" compare in date order; a clip whose day is not such a
// text can never be posted and is returned too. A PC clock that is off across the day's turn
// must not cost today's clips, so later days stay until they have passed.
std::vector<QueuedClip> drain_earlier_days(std::vector<QueuedClip>& queue, std::string_view day);
// One step of an iteration over the clips of `day` queued for `server`, from `position` on: a
// copy of the next one (position moves past it), or none at the end.
std::optional<QueuedClip> next_queued_clip_for_day(std::span<const QueuedClip> queue,
                                                   std::size_t& position, std::string_view day,
                                                   std::string_view server);

// Strict reader of trial_queue.json's text: {"clips": [...]} or [[...]], each clip an
// object or an array of the ten fields before `server`, which may follow. No byte-order mark is
// allowed.
Result<TrialQueue> read_trial_queue(std::string_view text);

// Far above any real queue; a larger file is refused before it is read.
inline constexpr std::uint64_t kMaxTrialQueueFileBytes = 4ull << 20;

// The start-up read: a missing file gives an empty queue. A file that cannot be read or is
// rejected also gives an empty queue with one line on standard error; a rejected one is first
// copied to "trial_queue.json.bad" beside it (replacing an older copy), so the next save
// cannot lose its clips for good. A stored path that no longer leads into `clip_folder` (its
// path changed since the clip was queued) names the file of the same name there today, when
// that is one of the tool's own clip names; the path read is then that file's. A clip naming
// any other file outside `clip_folder` is dropped without touching its files, one line on
// standard error each: the tool would otherwise post or delete whatever a planted file names. A `clip_folder` that is not this user's own folder
// gives an empty queue and one line saying why, whatever the file holds.
TrialQueue load_trial_queue(const std::filesystem::path& file,
                            const std::filesystem::path& clip_folder);

// The text of trial_queue.json: {"clips": [...]} pretty-printed with two-space indentation,
// every clip with all ten keys in declared order and null for absent values, no closing
// newline. Fails with "path contains invalid UTF-8 characters" for such a path.
Result<std::string> trial_queue_json_text(std::span<const QueuedClip> clips);

}  // namespace velquist
