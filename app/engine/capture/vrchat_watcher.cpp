#include "app/engine/capture/vrchat_watcher.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <utility>

#include "app/engine/schedule/background_tasks.h"
#include "app/engine/capture/capture_job.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/capture/vrchat_name_sync.h"
#include "app/runtime/runtime.h"
#include "base/clock.h"
#include "core/service/moment.h"
#include "platform/desktop/process_list.h"

namespace velquist {
namespace {

using nlohmann::json;

void apply_event(Engine& engine, const LogEvent& event) {
  apply_log_event(engine.lock_state()->vrchat, event);
}

// The shutter: an Armed capture starts recording, and the job runs to its end here, so no
// later line is handled before the clip is done.
void press_shutter(Engine& engine) {
  std::optional<SlotKind> kind;
  bool started = false;
  {
    EngineLock state = engine.lock_state();
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, CaptureState::Ready>) {
            kind = s.clip.target.kind;
          } else if constexpr (!std::is_same_v<S, CaptureState::Idle>) {
            kind = s.target.kind;
          }
        },
        state->capture.value);
    started = start_if_armed(state->capture);
  }
  if (started && kind) {
    record_telemetry(engine, "shutter_detected", json{{"kind", slot_kind_name(*kind)}});
  }
  capture_session(engine, started ? CaptureSessionMode::RecordNow : CaptureSessionMode::Nothing);
}

// The engine's clock as a file time, for judging which log was written last.
std::timespec file_time(Clock& clock) {
  const std::uint64_t wall_ms = clock.now_unix_ms();
  return {static_cast<std::time_t>(wall_ms / 1000), static_cast<long>(wall_ms % 1000) * 1'000'000};
}

}  // namespace

bool is_vrchat_executable(std::string_view name) {
  constexpr std::string_view kName = "VRChat.exe";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return name.size() == kName.size() &&
         std::ranges::equal(name, kName, [&](char a, char b) { return lower(a) == lower(b); });
}

std::optional<LogFolderCandidates> log_folder_candidates(Engine& engine, EnvLookup env) {
  std::optional<std::filesystem::path> configured = engine.lock_state()->settings.log_dir;
  if (configured) {
    return [folder = *configured] { return std::vector{VrchatLogFolderCandidate{folder}}; };
  }
  if (vrchat_log_folder_candidates(env).empty()) return std::nullopt;
  return [list = std::make_shared<VrchatLogFolderList>(std::move(env))] {
    return list->candidates();
  };
}

VrchatWatcher::VrchatWatcher(std::shared_ptr<Engine> engine, LogFolderCandidates folders,
                             ProcessNames process_names)
    : engine_(std::move(engine)),
      folders_(std::move(folders)),
      process_names_(std::move(process_names)) {}

void VrchatWatcher::run_pass() {
  const std::timespec now = file_time(engine_->clock());
  // A log VRChat begins in another folder is followed in the next pass, not the next fifth.
  if (pass_ % 5 == 0 || folder_choice_.folders_changed()) {
    if (auto folder = folder_choice_.choose(folders_(), now)) cursor_.folder = std::move(*folder);
  }
  caught_up_ = false;
  Result<void> read = fail("");
  try {
    read = read_new_log_lines(
        cursor_, [&](LogLinesKind kind, std::string_view lines) { apply_lines(kind, lines); }, now);
  } catch (const std::exception& e) {
    read = fail(e.what());
  } catch (...) {
    read = fail("不明な例外");
  }
  report_read(read);
  if (caught_up_) {
    sync_vrchat_name(*engine_);
    emit_status(*engine_);
  }
  if (pass_ % 5 == 0) check_process();
  ++pass_;
}

// A log or folder that cannot be read stays so pass after pass (a folder left to another
// user, a FIFO in a log's place): its line is said when the failure begins or changes, not
// every second.
void VrchatWatcher::report_read(const Result<void>& read) {
  if (read) {
    read_error_.reset();
    return;
  }
  std::string text = "ログを読めませんでした: " + read.error().full_text();
  if (text == read_error_) return;
  engine_->diagnostics().write(text);
  read_error_ = std::move(text);
}

// Old lines only rebuild the presence: old screenshots start nothing, and one status follows
// at the end of the pass.
void VrchatWatcher::apply_lines(LogLinesKind kind, std::string_view text) {
  if (kind == LogLinesKind::CatchUp) caught_up_ = true;
  while (const auto line = next_log_line(text)) {
    const std::optional<LogEvent> event = parse_log_line(*line);
    if (!event) continue;
    if (is_new(kind, *line)) {
      apply_new(*event);
    } else {
      apply_event(*engine_, *event);
      caught_up_ = true;
    }
  }
}

// A line the log grew by while watched was written since the last look, a pass or a capture
// job ago: its stamp minus the clock is VRChat's offset. A stamp no zone's offset from the
// clock is an old line added to the log (another log's lines appended to it), not one VRChat
// wrote now. A line without a stamp is taken as the log's growth says.
bool VrchatWatcher::is_new(LogLinesKind kind, std::string_view line) {
  if (kind != LogLinesKind::Fresh) return false;
  // A capture job may have run since the pass began: the clock is read again.
  const std::optional<std::chrono::minutes> offset =
      stamp_offset(line, engine_->clock().now_unix_ms());
  return !offset || is_zone_offset(*offset);
}

void VrchatWatcher::apply_new(const LogEvent& event) {
  apply_event(*engine_, event);
  if (std::holds_alternative<LogEvent::UserAuthenticated>(event.value)) {
    sync_vrchat_name(*engine_);
  } else if (std::holds_alternative<LogEvent::Screenshot>(event.value)) {
    press_shutter(*engine_);
  }
  emit_status(*engine_);
}

void VrchatWatcher::check_process() {
  const std::vector<std::string> names = process_names_();
  const bool running = std::ranges::any_of(names, is_vrchat_executable);
  bool was_running = false;
  {
    EngineLock state = engine_->lock_state();
    was_running = std::exchange(state->vrchat_running, running);
  }
  if (running == was_running) return;
  emit_status(*engine_);
  if (!running) return;
  record_telemetry(*engine_, "vrchat_detected", json::object());
  spawn_engine_task(*engine_, "refresh_on_vrchat_start", refresh_on_vrchat_start_task);
}

void vrchat_watcher(std::shared_ptr<Engine> engine) {
  std::optional<LogFolderCandidates> folders = log_folder_candidates(*engine, process_environment());
  if (!folders) return;
  VrchatWatcher watcher(engine, std::move(*folders),
                        [scan = std::make_shared<ProcessNameScan>()] { return scan->names(); });
  for (;;) {
    // A pass that fails unexpectedly is logged; shutter and process detection go on.
    run_engine_guarded(*engine, "vrchat_watcher", [&] { watcher.run_pass(); });
    engine->clock().sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace velquist
