#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"

namespace velquist {

// Stores the account's language and region as the service reports them, saves the settings
// when either changed, and when the UI language in force changes, switches it, relabels the
// tray and the window and emits the status. An unrecognised locale is ignored. Takes the
// engine lock itself.
void apply_account_prefs(Engine& engine, const std::optional<std::string>& locale,
                         std::optional<std::int32_t> region_offset_min);

// The start-up clean-up of the clips folder: the "last" folder, then every plain file there
// whose last write is 24 hours old or older.
void clean_old_clip_files(const std::filesystem::path& clips_dir);

}  // namespace velquist
