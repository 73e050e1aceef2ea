/*
 * Runs a capture session as a chain of modes. capture_session records through record_now, whose
 * result (from on_recorded or on_recording_error) names the next mode, and that mode goes through
 * the same switch. The recording runs as a blocking job with no engine lock held; its inputs are
 * read in short holds beforehand. The results are committed in later holds, which are released
 * before settings are saved, notifications sent or the clip posted. A ready clip gets a thumbnail
 * and is then either posted at once or announced to the person.
 */
#include "app/engine/capture/capture_job.h"

#include <utility>

#include "app/engine/capture/capture_outcome.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/messages/notify.h"
#include "app/engine/posting/post_ready_clip.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/state/status.h"
#include "app/engine/messages/telemetry.h"
#include "app/runtime/blocking_job.h"
#include "base/messages.h"
#include "core/media/clip_files.h"
#include "core/media/photo.h"

namespace velquist {
namespace {

using nlohmann::json;

// Formats catalog entry `id` with `args`, for the notifications and warnings below.
std::string catalog(int id, const std::vector<std::string>& args = {}) {
  return format_message(MessageId{static_cast<std::uint8_t>(id)}, args);
}

// The slot kind of the capture's target; a capture that is Idle counts as hourly.
std::string slot_kind_text(const CaptureState& capture) {
  // A Ready state keeps its target inside its clip; every other non-Idle state keeps it directly.
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CaptureState::Idle>) {
          return "hourly";
        } else if constexpr (std::is_same_v<S, CaptureState::Ready>) {
          return std::string(slot_kind_name(s.clip.target.kind));
        } else {
          return std::string(slot_kind_name(s.target.kind));
        }
      },
      capture.value);
}

// selfie_look_at_me counts only while the selfie itself is on.
SelfieOption selfie_option(const Settings& settings) {
  if (!settings.selfie) return SelfieOption::None;
  return settings.selfie_look_at_me ? SelfieOption::LookAtMe : SelfieOption::Plain;
}

// The recording produced a clip: report it, keep the selfie flags and the OSC hint, and move
// the capture on. A recording nobody waits for any more leaves no files behind.
CaptureSessionMode on_recorded(Engine& engine, const std::string& kind, SelfieOption option,
                               const CaptureOutput& out) {
  if (out.selfie_note) engine.diagnostics().write("自撮りは撮れませんでした: " + *out.selfie_note);
  record_telemetry(engine, "recording_success", json{{"kind", kind}});
  // selfie_success is recorded only when a selfie was wanted and its video came back, and
  // selfie_fail only when it was wanted and is missing. No selfie telemetry is recorded when none
  // was asked for.
  const bool wanted = option != SelfieOption::None;
  const bool missing = wanted && !out.selfie_video;
  if (wanted && !missing) {
    record_telemetry(engine, "selfie_success", json{{"kind", kind}});
  } else if (missing) {
    record_telemetry(engine, "selfie_fail",
                     json{{"kind", kind}, {"reason", selfie_fail_reason(out.selfie_note)}});
  }
  const std::string today = hint_day_number(engine);

  // The hold is optional so it can be released while the settings are saved and the hint recorded,
  // then taken again.
  std::optional<EngineLock> state(engine.lock_state());
  // The receiver never started: the camera's OSC is most likely off, which the hint explains.
  const bool osc_missed = missing && (out.selfie_start == SelfieStart::OscFailed ||
                                      out.selfie_start == SelfieStart::NoSender);
  if (osc_missed) {
    Settings& settings = (*state)->settings;
    // The hint is shown at most once per day value, and never after it was dismissed.
    if (!settings.osc_hint_dismissed && settings.osc_hint_day != today) {
      settings.osc_hint_day = today;
      state.reset();
      persist_settings(engine);
      record_telemetry(engine, "osc_hint_shown", json::object());
      state.emplace(engine.lock_state());
    }
  }
  (*state)->selfie_failed = missing && !osc_missed;
  (*state)->pending_osc_missed = osc_missed;
  const CaptureSessionMode next = finish_capture((*state)->capture, out);
  // finish_capture picks the next mode; only a ready clip clears the account's shown error.
  if (next == CaptureSessionMode::ClipReady) (*state)->of_account.error.reset();
  state.reset();

  if (next == CaptureSessionMode::Nothing) {
    // Nothing will use these files, so the recording, poster and any selfie files are deleted; the
    // clip's first member is left empty.
    delete_clip_files(engine, CapturedClip{{}, out.video, out.poster, out.selfie_video,
                                           out.selfie_poster});
  }
  return next;
}

CaptureSessionMode on_recording_error(Engine& engine, const std::string& kind,
                                      const Error& error) {
  // The full error text goes only to diagnostics; telemetry gets just its kind.
  const std::string full = error.full_text();
  engine.diagnostics().write("録画に失敗: " + full);
  record_telemetry(engine, "recording_fail",
                   json{{"kind", kind}, {"reason", capture_error_kind(full)}});
  set_error(engine, Error::message(capture_error_message(current_ui_language(), full)));
  return finish_capture(engine.lock_state()->capture, std::nullopt);
}

CaptureSessionMode record_now(Engine& engine) {
  clear_last_clip(engine);
  emit_status(engine);
  // The slot kind, file stem, folder, port and selfie option are all fixed before the job. The job
  // takes them by reference and runs with no lock held.
  const std::string kind = slot_kind_text(engine.lock_state()->capture);
  const std::string base = clip_file_stem(now_unix_ms(engine));
  const std::filesystem::path folder = engine.paths().clips_dir;
  std::uint16_t port = 0;
  SelfieOption option = SelfieOption::None;
  {
    EngineLock state = engine.lock_state();
    port = state->settings.osc_port;
    option = selfie_option(state->settings);
  }
  const Result<CaptureOutput> out = run_blocking<CaptureOutput>(
      "capture", [&] { return run_capture_job(engine, folder, base, port, option); });
  return out ? on_recorded(engine, kind, option, *out)
             : on_recording_error(engine, kind, out.error());
}

void report_recording_failed(Engine& engine) {
  (void)notify(engine, catalog(20), capture_error_message(current_ui_language(), ""));
  emit_status(engine);
}

void present_ready_clip(Engine& engine) {
  std::optional<CapturedClip> clip;
  {
    EngineLock state = engine.lock_state();
    // The clip is copied out in a short hold, so the thumbnail is made without the lock.
    if (const auto* ready = std::get_if<CaptureState::Ready>(&state->capture.value)) {
      clip = ready->clip;
    }
  }
  if (!clip) return;
  const Result<std::optional<std::string>> thumb = run_blocking<std::optional<std::string>>(
      "preview", [&] { return make_clip_preview(clip->poster, engine.clock()); });
  bool auto_post = false;
  {
    EngineLock state = engine.lock_state();
    // Any old preview is dropped. A new one is set only when the preview job itself succeeded, and
    // it may carry no thumbnail.
    state->preview.reset();
    if (thumb) state->preview = ClipPreview{*thumb};
    auto_post = state->settings.auto_post;
  }
  emit_status(engine);
  // Auto-posting returns before the notification and the selfie warning.
  if (auto_post) {
    post_ready_clip(engine, PostTrigger::AutoPost);  // posting reports its own outcome
    return;
  }
  (void)notify(engine, catalog(21), catalog(22, {app_name(current_ui_language())}));
  // Checked in a fresh hold after the notification.
  if (engine.lock_state()->selfie_failed) set_warning(engine, catalog(6));
}

}  // namespace

void capture_session(Engine& engine, CaptureSessionMode mode) {
  switch (mode) {
    case CaptureSessionMode::RecordNow:
      // The mode record_now returns goes through this same switch.
      capture_session(engine, record_now(engine));
      return;
    case CaptureSessionMode::RecordingFailed:
      report_recording_failed(engine);
      return;
    case CaptureSessionMode::ClipReady:
      present_ready_clip(engine);
      return;
    case CaptureSessionMode::Nothing:
      return;
  }
}

Result<CaptureOutput> run_capture_job(const Engine& engine, const std::filesystem::path& folder,
                                      std::string_view base, std::uint16_t osc_port,
                                      SelfieOption option) {
  // A runner set on the engine takes the place of the real capture.
  if (const CaptureRunner& runner = engine.capture_runner()) {
    return runner(folder, base, osc_port, option);
  }
  return capture_with_selfie(folder, base, osc_port, option);
}

std::optional<std::string> make_clip_preview(const std::filesystem::path& poster, Clock& clock) {
  Result<PreparedPhoto> photo = prepare_photo(poster, clock);
  // Any failure to prepare the poster yields no thumbnail, and the error is dropped.
  if (!photo) return std::nullopt;
  return std::move(photo->thumb);
}

}  // namespace velquist
