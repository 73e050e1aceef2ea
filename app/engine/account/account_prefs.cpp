#include "app/engine/account/account_prefs.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/shell_port.h"
#include "core/media/clip_files.h"
#include "core/language/ui_language_choice.h"

namespace velquist {

void apply_account_prefs(Engine& engine, const std::optional<std::string>& locale,
                         std::optional<std::int32_t> region_offset_min) {
  bool changed = false;
  {
    EngineLock state = engine.lock_state();
    Settings& settings = state->settings;
    if (locale && parse_language_tag(*locale) && settings.lang != locale) {
      settings.lang = locale;
      changed = true;
    }
    if (region_offset_min && settings.region_offset_min != region_offset_min) {
      settings.region_offset_min = region_offset_min;
      changed = true;
    }
  }
  if (changed) persist_settings(engine);

  const std::optional<std::string> lang = engine.lock_state()->settings.lang;
  const UiLanguage chosen =
      choose_ui_language(lang ? std::optional<std::string_view>(*lang) : std::nullopt);
  if (chosen == current_ui_language()) return;
  set_current_ui_language(chosen);
  engine.shell().apply_ui_language(chosen);
  emit_status(engine);
}

void clean_old_clip_files(const std::filesystem::path& clips_dir) {
  namespace fs = std::filesystem;
  remove_last_folder(clips_dir);
  std::error_code ec;
  fs::directory_iterator entries(clips_dir, ec);
  if (ec) return;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  int removed = 0;
  for (const fs::directory_entry& entry : entries) {
    std::error_code entry_ec;
    // Judged without following links: only plain files go, never a link's target, a folder
    // or a special file (pipe, socket, device).
    if (!fs::is_regular_file(entry.symlink_status(entry_ec)) || entry_ec) continue;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec || written > cutoff) continue;
    if (fs::remove(entry.path(), entry_ec)) ++removed;
  }
  if (removed > 0) std::fprintf(stderr, "古い一時ファイルを %d 個消しました\n", removed);
}

}  // namespace velquist
