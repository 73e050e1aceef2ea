#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"

namespace velquist {

// Stores the account's language and region in `settings` as the service reports them; true
// when either changed. An unrecognised locale is ignored. Called in the hold of the lock that
// commits the reply they came with, so a reply of a state the person left stores nothing.
bool store_account_prefs(Settings& settings, const std::optional<std::string>& locale,
                         std::optional<std::int32_t> region_offset_min);

// What follows a store: saves the settings when `changed`, and when the UI language in force
// changes, switches it, relabels the tray and the window and emits the status. Takes the
// engine lock itself.
void apply_account_prefs(Engine& engine, bool changed);

// The start-up clean-up of the clips folder: the "last" folder, then every plain file there
// named as the capture names its files whose last write is 24 hours old or older.
void clean_old_clip_files(const std::filesystem::path& clips_dir);

// The start-up sweep of the guest queue's folder: every plain file there named as a queued
// clip's file, named by no clip of the queue file on disk nor in the text of its set-aside
// copy "trial_queue.json.bad", whose last write is 24 hours old or older. Such files are what
// a kill left between copying a clip in and writing the queue file. Nothing goes when either
// file exists but cannot be read, or when the folder is not this user's own (`QueueFolder`).
void clean_unqueued_files(const std::filesystem::path& trial_dir,
                          const std::filesystem::path& queue_file);

}  // namespace velquist
