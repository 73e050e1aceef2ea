/*
 * Keeps the guest queue of clips: choosing, replacing and draining entries per server and per day
 * over a vector of QueuedClip, and loading and saving it as a JSON file. A clip with no server
 * belongs to whichever server asks until claim_queued_clips stamps one on it. Loading examines the
 * clip folder once, ignores the whole queue when that folder is refused, sets aside an unreadable
 * or malformed file, and drops each clip whose files cannot be placed directly in the folder.
 * Saving fails rather than write a path that path_json_text cannot render.
 */
#include "core/service/trial_queue.h"

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/diagnostic_lines.h"
#include "base/file_text.h"
#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/media/clip_files.h"
#include "core/service/queue_folder.h"

namespace velquist {
namespace {

// "YYYY-MM-DD": four, two and two ASCII digits.
bool is_day_text(std::string_view text) {
  // Only the digit positions are checked, so "1234-56-78" passes though its month and day do not
  // exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Keeps the clips that `stays` accepts and returns the others, both in queue order.
template <class Stays>
std::vector<QueuedClip> drain_unless(std::vector<QueuedClip>& queue, Stays stays) {
  std::vector<QueuedClip> kept;
  std::vector<QueuedClip> drained;
  // Each clip moves into exactly one of the two lists, and both keep queue order.
  for (auto& clip : queue) (stays(clip) ? kept : drained).push_back(std::move(clip));
  queue = std::move(kept);
  return drained;
}

}  // namespace

// A clip with no server is offered to every server; one with a server only to that exact text.
bool queued_for(const QueuedClip& clip, std::string_view server) {
  return !clip.server || *clip.server == server;
}

// Stamps each unowned clip with server, then counts all clips owned by it; for a queue of [none,
// A, B] claimed by A, the count is 2.
std::size_t claim_queued_clips(std::vector<QueuedClip>& queue, std::string_view server) {
  std::size_t count = 0;
  for (QueuedClip& clip : queue) {
    if (!clip.server) clip.server = std::string(server);
    if (*clip.server == server) ++count;
  }
  return count;
}

std::optional<QueuedClip> take_queued_clip(std::vector<QueuedClip>& queue, std::string_view day,
                                           std::string_view slot, std::string_view server) {
  // Only the first match is taken; erase keeps the rest in order.
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->day == day && it->slot == slot && queued_for(*it, server)) {
      QueuedClip taken = std::move(*it);
      queue.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

std::optional<QueuedClip> put_queued_clip(std::vector<QueuedClip>& queue, QueuedClip clip) {
  // An unowned new clip passes "" as server, so it replaces the first same day-and-slot clip that
  // is unowned or names ""; an owned one also replaces an unowned match. The new clip always goes
  // to the back.
  auto replaced = take_queued_clip(queue, clip.day, clip.slot, clip.server.value_or(""));
  queue.push_back(std::move(clip));
  return replaced;
}

std::vector<QueuedClip> drain_other_days(std::vector<QueuedClip>& queue, std::string_view day) {
  return drain_unless(queue, [day](const QueuedClip& clip) { return clip.day == day; });
}

std::vector<QueuedClip> drain_earlier_days(std::vector<QueuedClip>& queue, std::string_view day) {
  return drain_unless(queue, [day](const QueuedClip& clip) {
    // Equal-length digit texts compare like numbers, so the string comparison keeps later days; a
    // malformed day is drained.
    return clip.day == day || (is_day_text(clip.day) && clip.day > day);
  });
}

std::optional<QueuedClip> next_queued_clip_for_day(std::span<const QueuedClip> queue,
                                                   std::size_t& position, std::string_view day,
                                                   std::string_view server) {
  // position is the caller's cursor, advanced past each clip looked at, so repeated calls walk the
  // queue once and return copies of the matches in order.
  while (position < queue.size()) {
    const QueuedClip& clip = queue[position++];
    if (clip.day == day && queued_for(clip, server)) return clip;
  }
  return std::nullopt;
}

Result<void> read_json_value(JsonCursor& cursor, QueuedClip& out);

namespace {

constexpr std::array kQueuedClipFields = {
    json_field<&QueuedClip::day>("day"),
    json_field<&QueuedClip::slot>("slot"),
    json_field<&QueuedClip::kind>("kind"),
    json_field<&QueuedClip::recorded_at>("recorded_at"),
    json_field<&QueuedClip::video>("video"),
    json_field<&QueuedClip::poster>("poster"),
    json_field<&QueuedClip::selfie_video>("selfie_video"),
    json_field<&QueuedClip::selfie_poster>("selfie_poster"),
    json_field<&QueuedClip::world_id>("world_id"),
    json_field<&QueuedClip::world_name>("world_name"),
    json_field<&QueuedClip::server>("server"),
};
// The array form of a file written before clips named their server has ten values.
constexpr JsonRecord<QueuedClip> kQueuedClip{"struct QueuedClip", kQueuedClipFields,
                                             kQueuedClipFields.size() - 1};

constexpr std::array kTrialQueueFields = {json_field<&TrialQueue::clips>("clips")};
constexpr JsonRecord<TrialQueue> kTrialQueue{"struct TrialQueue", kTrialQueueFields, 1};

// An absent path is written as null; a path that cannot be rendered fails the whole clip.
Result<nlohmann::ordered_json> optional_path_json(const std::optional<std::filesystem::path>& p) {
  if (!p) return nullptr;
  auto text = path_json_text(*p);
  if (!text) return fail(text.error());
  return *text;
}

Result<nlohmann::ordered_json> queued_clip_json(const QueuedClip& clip) {
  auto video = path_json_text(clip.video);
  if (!video) return fail(video.error());
  auto poster = path_json_text(clip.poster);
  if (!poster) return fail(poster.error());
  auto selfie_video = optional_path_json(clip.selfie_video);
  if (!selfie_video) return fail(selfie_video.error());
  auto selfie_poster = optional_path_json(clip.selfie_poster);
  if (!selfie_poster) return fail(selfie_poster.error());
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json{
      {"day", clip.day},
      {"slot", clip.slot},
      {"kind", slot_kind_name(clip.kind)},
      {"recorded_at", clip.recorded_at},
      {"video", *video},
      {"poster", *poster},
      {"selfie_video", *selfie_video},
      {"selfie_poster", *selfie_poster},
      {"world_id", text_or_null(clip.world_id)},
      {"world_name", text_or_null(clip.world_name)},
  };
  // server is written only when set, so an unowned clip has the ten keys of the ten-value array
  // form.
  if (clip.server) json["server"] = *clip.server;
  return json;
}

// Where one of the clip's files lies today: where its stored path leads, when that is directly
// in the queue's folder. A queue written before the folder's path changed (a link on the way
// since removed, a home folder renamed) names the folder by a path that leads elsewhere or
// nowhere; a file that has one of the tool's own clip names and lies in the folder today is that
// clip's file, read there.
std::optional<std::filesystem::path> file_in_folder(const std::filesystem::path& file,
                                                    const QueueFolder& folder) {
  // A stored path that already lies directly in the folder is kept as is.
  if (folder.holds(file)) return file;
  const std::filesystem::path name = file.filename();
  // Only names that is_queued_clip_file_name accepts are looked for under the folder's current
  // path.
  if (!is_queued_clip_file_name(name.native())) return std::nullopt;
  std::filesystem::path here = folder.path() / name;
  std::error_code ec;
  // symlink_status does not follow the entry, so a link under the clip's name is refused; on an
  // error the status is not a regular file and the test fails.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(here, ec)) ||
      !folder.holds(here)) {
    return std::nullopt;
  }
  return here;
}

// Puts each file of the clip where it lies today; false when one of them lies outside the
// queue's folder.
bool place_in_folder(QueuedClip& clip, const QueueFolder& folder) {
  const auto place = [&](std::filesystem::path& path) {
    auto found = file_in_folder(path, folder);
    if (found) path = std::move(*found);
    return found.has_value();
  };
  const auto place_optional = [&](std::optional<std::filesystem::path>& path) {
    return !path || place(*path);
  };
  // The && chain stops at the first file outside, leaving later paths unrewritten, and the clip is
  // then drained; an absent optional file counts as placed.
  return place(clip.video) && place(clip.poster) && place_optional(clip.selfie_video) &&
         place_optional(clip.selfie_poster);
}

}  // namespace

Result<void> read_json_value(JsonCursor& cursor, QueuedClip& out) {
  return read_record(cursor, kQueuedClip, out);
}

Result<TrialQueue> read_trial_queue(std::string_view text) {
  return read_record_text(text, kTrialQueue);
}

TrialQueue load_trial_queue(const std::filesystem::path& file,
                            const std::filesystem::path& clip_folder) {
  static constexpr std::string_view kWhat = "お試しの待ち行列";
  const QueueFolder folder = QueueFolder::examine(clip_folder);
  // A refused folder discards the whole queue for this run without reading the file, so nothing in
  // it is posted or deleted.
  if (!folder.usable()) {
    write_unbounded_line("お試しの待ち行列のフォルダ (trial_queue) を使いません: " +
                         *folder.refusal() + "。中のファイルは送らず、消しません");
    return {};
  }
  std::error_code error;
  // A missing file means an empty queue; an error from exists falls through to the read, which
  // reports it.
  if (!std::filesystem::exists(file, error) && !error) return {};
  const auto text = read_file_text(file, kMaxTrialQueueFileBytes);
  if (!text) {
    // A failed read has no text to keep, so only the reason goes with the file.
    keep_rejected_file(file, std::nullopt, kWhat, text.error().full_text());
    return {};
  }
  auto queue = read_trial_queue(*text);
  if (!queue) {
    keep_rejected_file(file, *text, kWhat, queue.error().full_text());
    return {};
  }
  // Kept clips have their paths rewritten in place to where they lie today; the drained ones are
  // only counted.
  const auto outside = drain_unless(
      queue->clips, [&](QueuedClip& clip) { return place_in_folder(clip, folder); });
  // The texts of a planted file are not echoed: they could break the line.
  for (std::size_t i = 0; i < outside.size(); ++i) {
    // One line per dropped clip, so the log shows how many were dropped.
    write_unbounded_line("お試しの待ち行列から、フォルダの外のファイルを指す 1 本を外しました");
  }
  return std::move(*queue);
}

Result<std::string> trial_queue_json_text(std::span<const QueuedClip> clips) {
  // Clips go into {"clips": [...]} in queue order, indented by two; the first clip that fails
  // stops the save.
  auto array = nlohmann::ordered_json::array();
  for (const QueuedClip& clip : clips) {
    auto json = queued_clip_json(clip);
    if (!json) return fail(json.error());
    array.push_back(std::move(*json));
  }
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["clips"] = std::move(array);
  return dump_json(document, 2);
}

}  // namespace velquist
