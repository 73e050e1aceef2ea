#pragma once

#include <string>
#include <vector>

#include "app/engine/state/engine.h"
#include "core/service/api_client.h"
#include "base/error.h"

namespace velquist {

// Every operation here takes the engine lock itself: never call one while holding it.

// Takes a snapshot, serializes it and sends it to the page as the "status" event. Snapshots
// reach the page in the order they were taken.
void emit_status(Engine& engine);

// A notice or warning replaces the message and clears the error; then the status is emitted.
void set_notice(Engine& engine, const std::string& text);
void set_warning(Engine& engine, const std::string& text);
void set_warning_owned(Engine& engine, std::string text);

// Shows an error in the status. An `Unauthorized` error anywhere in its chain signs the PC out
// locally first. A text that does not already ask the user to act is wrapped in message 61.
void set_error(Engine& engine, const Error& error);
// The text the status shows for `error`; takes no lock.
std::string shown_error_text(const Error& error);
// The same in a hold the caller already has, as the one effect of a reply that hold checked;
// emits nothing.
void set_error_in_hold(Engine& engine, EngineState& state, const Error& error);

std::string configured_server_url(Engine& engine);

// Forgets the last posted clip and deletes the "last" folder; emits nothing.
void clear_last_clip(Engine& engine);
// Sets the capture to Idle, drops the preview, deletes the given clip's files, emits.
void discard_ready_clip(Engine& engine, const CapturedClip& clip);

// Whether `path` lies inside the clips folder: a component-wise prefix test on the path as
// written, and never a path with "..". Takes no lock.
bool lies_inside_clips_dir(const Engine& engine, const std::filesystem::path& path);
// Deletes the clip's files that lie inside the clips folder; takes no lock.
void delete_clip_files(const Engine& engine, const CapturedClip& clip);
// Deletes the queued clips' files wherever they lie; takes no lock.
void delete_queued_clip_files(const std::vector<QueuedClip>& clips);

// The guest queue's clips to be posted to the configured server (those kept for another
// server wait for the person to go back there); read under the lock.
std::size_t queued_clip_count(const EngineState& state);
bool has_queued_clips(const EngineState& state);

}  // namespace velquist
