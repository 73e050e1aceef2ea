#include "app/engine/account/account_prefs.h"

#include <chrono>
#include <set>
#include <string>
#include <system_error>

#include "app/engine/shell_port.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "base/diagnostic_lines.h"
#include "base/file_text.h"
#include "core/language/ui_language_choice.h"
#include "core/media/clip_files.h"
#include "core/service/queue_folder.h"
#include "core/service/trial_queue.h"

namespace velquist {

bool store_account_prefs(Settings& settings, const std::optional<std::string>& locale,
                         std::optional<std::int32_t> region_offset_min) {
  bool changed = false;
  if (locale && parse_language_tag(*locale) && settings.lang != locale) {
    settings.lang = locale;
    changed = true;
  }
  if (region_offset_min && settings.region_offset_min != region_offset_min) {
    settings.region_offset_min = region_offset_min;
    changed = true;
  }
  return changed;
}

void apply_account_prefs(Engine& engine, bool changed) {
  if (changed) persist_settings(engine);

  const std::optional<std::string> lang = engine.lock_state()->settings.lang;
  const UiLanguage chosen =
      choose_ui_language(lang ? std::optional<std::string_view>(*lang) : std::nullopt);
  if (chosen == current_ui_language()) return;
  set_current_ui_language(chosen);
  engine.shell().apply_ui_language(chosen);
  emit_status(engine);
}

namespace {

namespace fs = std::filesystem;

// Removes the plain files directly in `folder` that `wanted` accepts by name and whose last
// write is 24 hours old or older; the number removed.
template <class Wanted>
int remove_old_files(const fs::path& folder, Wanted wanted) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return 0;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  int removed = 0;
  for (const fs::directory_entry& entry : entries) {
    std::error_code entry_ec;
    // Only the tool's own file names, judged without following links: never a link's target,
    // a folder, a special file, or a file of the user's in a folder linked elsewhere.
    if (!wanted(entry.path().filename().native())) continue;
    if (!fs::is_regular_file(entry.symlink_status(entry_ec)) || entry_ec) continue;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec || written > cutoff) continue;
    if (fs::remove(entry.path(), entry_ec)) ++removed;
  }
  return removed;
}

// The text of the queue file or its set-aside copy; none when there is no such file.
Result<std::optional<std::string>> existing_file_text(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return std::nullopt;
  auto text = read_file_text(file, kMaxTrialQueueFileBytes);
  if (!text) return fail(text.error());
  return std::move(*text);
}

}  // namespace

void clean_old_clip_files(const fs::path& clips_dir) {
  remove_last_folder(clips_dir);
  const int removed =
      remove_old_files(clips_dir, [](const std::string& name) { return is_clip_file_name(name); });
  if (removed > 0)
    write_unbounded_line("古い一時ファイルを " + std::to_string(removed) + " 個消しました");
}

void clean_unqueued_files(const fs::path& trial_dir, const fs::path& queue_file) {
  // A folder that is not the tool's own is left whole; the start-up's load said why.
  if (!QueueFolder::examine(trial_dir).usable()) return;
  // A file that exists but cannot be read could name any of them: nothing goes.
  const auto queue_text = existing_file_text(queue_file);
  if (!queue_text) return;
  // What the file on disk names stays, even a clip the start dropped: the file still holds it.
  std::set<std::string> named;
  if (*queue_text) {
    const auto queue = read_trial_queue(**queue_text);
    if (!queue) return;
    const auto name = [&](const std::optional<fs::path>& path) {
      if (path) named.insert(path->filename().native());
    };
    for (const QueuedClip& clip : queue->clips) {
      name(clip.video);
      name(clip.poster);
      name(clip.selfie_video);
      name(clip.selfie_poster);
    }
  }
  // A damaged queue file set aside is kept for its clips. It need not be JSON at all, so the
  // names are looked for in its text.
  const auto set_aside = existing_file_text(rejected_file_path(queue_file));
  if (!set_aside) return;
  const auto set_aside_names = [&](const std::string& file) {
    return *set_aside && (*set_aside)->find(file) != std::string::npos;
  };
  const int removed = remove_old_files(trial_dir, [&](const std::string& file) {
    return is_queued_clip_file_name(file) && !named.contains(file) && !set_aside_names(file);
  });
  if (removed > 0) {
    write_unbounded_line("待ち行列にない古いファイルを " + std::to_string(removed) +
                         " 個消しました");
  }
}

}  // namespace velquist
