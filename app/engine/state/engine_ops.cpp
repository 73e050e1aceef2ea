#include "app/engine/state/engine_ops.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "core/media/clip_files.h"

namespace velquist {

std::string configured_server_url(Engine& engine) {
  EngineLock state = engine.lock_state();
  return state->settings.server_url;
}

void clear_last_clip(Engine& engine) {
  engine.lock_state()->of_account.last_clip.reset();
  remove_last_folder(engine.paths().clips_dir);
}

void discard_ready_clip(Engine& engine, const CapturedClip& clip) {
  {
    EngineLock state = engine.lock_state();
    state->capture = CaptureState{};
    state->preview.reset();
  }
  delete_clip_files(engine, clip);
  emit_status(engine);
}

namespace {

// Component-wise prefix test on the paths as written, without resolving anything; the empty
// component a trailing "/" leaves does not count.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Both are taken in their normal form, so a ".." in the user's data folder (inherited by
  // every clip path made from it) still matches; a ".." that leads back out of the folder is
  // never the engine's own clip.
  const std::filesystem::path normal_path = path.lexically_normal();
  const std::filesystem::path normal_folder = folder.lexically_normal();
  for (const auto& part : normal_path) {
    if (part == "..") return false;
  }
  auto p = normal_path.begin();
  for (auto f = normal_folder.begin(); f != normal_folder.end(); ++f) {
    if (f->empty()) continue;
    if (p == normal_path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

bool lies_inside_clips_dir(const Engine& engine, const std::filesystem::path& path) {
  return lies_inside(path, engine.paths().clips_dir);
}

void delete_clip_files(const Engine& engine, const CapturedClip& clip) {
  const auto remove_inside = [&](const std::filesystem::path& path) {
    if (lies_inside_clips_dir(engine, path)) remove_quietly(path);
  };
  remove_inside(clip.video);
  remove_inside(clip.poster);
  if (clip.selfie_video) remove_inside(*clip.selfie_video);
  if (clip.selfie_poster) remove_inside(*clip.selfie_poster);
}

std::size_t queued_clip_count(const EngineState& state) {
  const std::string_view server = api_base_url(state.settings.server_url);
  return static_cast<std::size_t>(std::ranges::count_if(
      state.trial_clips, [&](const QueuedClip& clip) { return queued_for(clip, server); }));
}

bool has_queued_clips(const EngineState& state) { return queued_clip_count(state) > 0; }

void delete_queued_clip_files(const std::vector<QueuedClip>& clips) {
  for (const QueuedClip& clip : clips) {
    remove_quietly(clip.video);
    remove_quietly(clip.poster);
    if (clip.selfie_video) remove_quietly(*clip.selfie_video);
    if (clip.selfie_poster) remove_quietly(*clip.selfie_poster);
  }
}

}  // namespace velquist
