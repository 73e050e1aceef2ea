#include "app/engine/state/engine_files.h"

#include "base/atomic_file.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/settings_file.h"
#include "core/media/clip_files.h"
#include "core/service/trial_queue.h"

namespace velquist {
namespace {

// The page's commands save often (a toggle, a dismissed hint): a disk that keeps failing is
// told in bounded lines.
void report(Engine& engine, const char* prefix, const Error& error) {
  engine.diagnostics().write(prefix + error.full_text());
}

}  // namespace

void persist_settings(Engine& engine) {
  EngineLock state = engine.lock_state();
  auto written = write_settings(state->settings, engine.paths().settings_path, engine.tokens());
  if (!written) report(engine, "設定を保存できませんでした: ", written.error());
}

bool save_trial_queue(Engine& engine) {
  EngineLock state = engine.lock_state();
  auto text = trial_queue_json_text(state->trial_clips);
  auto written = text ? write_file_atomically(engine.paths().trial_queue_path, *text)
                      : Result<void>(fail(text.error()));
  if (!written) report(engine, "お試しの待ち行列を保存できませんでした: ", written.error());
  return written.has_value();
}

void forget_credentials(Engine& engine) {
  EngineLock state = engine.lock_state();
  forget_credentials(engine, *state);
}

void forget_credentials(Engine& engine, EngineState& state) {
  state.settings.token.reset();
  replace_account_state(state);
  // The last posted clip's files were the account's: the next page cannot ask for them.
  remove_last_folder(engine.paths().clips_dir);
  // A failed file write is not reported; the keyring is cleared all the same.
  (void)write_settings(state.settings, engine.paths().settings_path, engine.tokens(),
                       TokenWrite::SignOut);
}

}  // namespace velquist
