#include "app/engine/posting/post_ready_clip.h"

#include <cstdio>
#include <functional>
#include <system_error>

#include "app/engine/messages/notify.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/posting/clip_upload.h"
#include "app/engine/posting/staged_retry.h"
#include "app/engine/posting/upload_fail_reason.h"
#include "app/engine/schedule/background_tasks.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/flag_claim.h"
#include "base/messages.h"
#include "core/media/clip_files.h"
#include "core/service/queue_folder.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// What posting works on: the Ready clip and the world as they were when it began.
struct Posting {
  CapturedClip clip;
  std::optional<std::string> world_id;
  std::optional<std::string> world_name;
  std::string kind;  // "now" or "hourly"
  PostTrigger trigger = PostTrigger::Page;
};

// `busy` stays set until the answer has been applied to the state, so that neither a second
// posting nor the moment refresh's expiry can act on the clip while its files move.
using BusyClaim = FlagClaim;

bool holds_clip(const EngineState& state, const CapturedClip& clip) {
  const auto* ready = std::get_if<CaptureState::Ready>(&state.capture.value);
  return ready != nullptr && ready->clip.video == clip.video;
}

// The answer's end for a clip the service has settled (posted, or refused for good): it
// leaves the capture whatever changed while it was sent, so it is never posted again (Idle
// only while the state still holds this clip; a newer recording stays), `busy` cleared, its
// files deleted, status emitted. `shown` runs in the same hold, only while the account it was
// posted for is still current; true then.
bool settle_posted_clip(Engine& engine, BusyClaim& busy, const Posting& posting,
                        const AccountStamp& asked,
                        const std::function<void(EngineState&)>& shown = {}) {
  bool current = false;
  {
    EngineLock state = engine.lock_state();
    current = account_stamp(*state) == asked;
    if (current && shown) shown(*state);
    if (holds_clip(*state, posting.clip)) {
      state->capture = CaptureState{};
      state->preview.reset();
    }
    busy.release(*state);
  }
  delete_clip_files(engine, posting.clip);
  emit_status(engine);
  return current;
}

void record_upload_fail(Engine& engine, const Posting& posting, std::string reason) {
  record_telemetry(engine, telemetry_event::kUploadFail,
                   {{"kind", posting.kind}, {"reason", std::move(reason)}});
}

// Moves the posted clip (and the selfie clip it carried) into the "last" folder for replay and
// records it as the last clip, in the hold that found its account current: a sign-out or a
// server change, which delete that folder, come before or after it, never in between. A
// failure leaves no last clip.
void keep_last_clip(Engine& engine, EngineState& state, const CapturedClip& clip, bool has_selfie) {
  const fs::path& clips_dir = engine.paths().clips_dir;
  const auto keep = [&]() -> Result<bool> {
    if (!lies_inside_clips_dir(engine, clip.video)) {
      return fail("作業フォルダの外のファイルは取っておけません");
    }
    remove_last_folder(clips_dir);
    std::error_code ec;
    const fs::path last = clips_dir / kLastFolder;
    fs::create_directories(last, ec);
    if (ec) return fail(ec.message());
    if (auto moved = move_file(clip.video, last / kLastVideo); !moved) {
      return fail(moved.error());
    }
    if (!has_selfie || !clip.selfie_video || !lies_inside_clips_dir(engine, *clip.selfie_video)) {
      return false;
    }
    return move_file(*clip.selfie_video, last / kLastSelfieVideo).has_value();
  };
  const auto kept = keep();
  if (!kept) {
    engine.diagnostics().write("直前の 1 本を取っておけませんでした: " + kept.error().full_text());
    state.of_account.last_clip.reset();
    return;
  }
  ++state.clip_seq;
  const bool osc_missed = state.pending_osc_missed;
  state.pending_osc_missed = false;
  state.of_account.last_clip =
      LastClip{state.clip_seq, *kept, osc_missed && !*kept, clip.target.first};
}

// The clip is the service's now; the last clip, the notice, the toast and the refresh are the
// account's, shown only while the account it was posted for is current.
bool on_posted(Engine& engine, BusyClaim& busy, const Posting& posting, bool has_selfie,
               const AccountStamp& asked) {
  const CaptureTarget& target = posting.clip.target;
  const std::string body =
      format_message(target.kind == SlotKind::Now ? MessageId{24} : MessageId{25});
  bool guest = false;
  const bool current = settle_posted_clip(engine, busy, posting, asked, [&](EngineState& state) {
    keep_last_clip(engine, state, posting.clip, has_selfie);
    guest = state.of_account.account && state.of_account.account->is_guest;
    state.of_account.message = state.selfie_failed ? format_message(MessageId{19}, {body}) : body;
    state.of_account.message_warn = state.selfie_failed;
    state.of_account.error.reset();
  });
  if (!current) return false;
  const bool late = target.window_end && server_now_ms(engine) >= *target.window_end;
  record_telemetry(engine, telemetry_event::kUploadSuccess,
                   {{"kind", posting.kind}, {"has_selfie", has_selfie}, {"late", late}});
  if (target.first) {
    record_telemetry(engine, telemetry_event::kFirstCaptureDone, {{"has_selfie", has_selfie}});
  }
  if (guest) spawn_engine_task(engine, "refresh_me_after_post", refresh_me_after_post_task);
  // The toast goes through the shell, which is never called with the engine lock held.
  (void)notify(engine, format_message(MessageId{23}), body);
  return true;
}

// Puts copies of the clip's files into the guest queue's folder; the originals stay until the
// queue file names the copies, so a kill at any moment leaves the clip queued or where it was.
// When one copy fails, those already made are removed again.
Result<CapturedClip> copy_into_queue(Engine& engine, const CapturedClip& clip) {
  const fs::path& folder = engine.paths().trial_dir;
  // Copying in replaces a file of the same name: never in a folder that is not the tool's own.
  if (const QueueFolder examined = QueueFolder::examine(folder); !examined.usable()) {
    return fail("お試しの待ち行列のフォルダ (trial_queue) を使えません: " + *examined.refusal());
  }
  const std::string prefix = clip.target.day + "-" + clip.target.slot;
  CapturedClip copied = clip;
  std::vector<fs::path> made;
  const auto copy_one = [&](fs::path& path) -> Result<void> {
    auto target = copy_into_folder(folder, path, prefix);
    if (!target) return fail(target.error());
    made.push_back(*target);
    path = *target;
    return {};
  };
  Result<void> all = copy_one(copied.video);
  if (all) all = copy_one(copied.poster);
  if (all && copied.selfie_video) all = copy_one(*copied.selfie_video);
  if (all && copied.selfie_poster) all = copy_one(*copied.selfie_poster);
  if (!all) {
    for (const fs::path& path : made) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    return fail(all.error());
  }
  return copied;
}

void on_trial_limit(Engine& engine, BusyClaim& busy, const Posting& posting,
                    const AccountStamp& asked) {
  const CaptureTarget& target = posting.clip.target;
  const std::string today = current_day(engine);
  if (target.day != today) {
    if (settle_posted_clip(engine, busy, posting, asked, [](EngineState& state) {
          state.of_account.message = format_message(MessageId{30});
          state.of_account.message_warn = true;
          state.of_account.error.reset();
        })) {
      clip_refused(engine, posting.trigger, Error::message(format_message(MessageId{30})));
    }
    return;
  }
  const std::uint64_t recorded_at = server_now_ms(engine);
  auto moved = copy_into_queue(engine, posting.clip);
  if (!moved) {
    busy.release();
    set_error(engine, moved.error());
    clip_left_unposted(engine, posting.clip, posting.trigger, moved.error());
    return;
  }
  QueuedClip queued{target.day,       target.slot,        target.kind,         recorded_at,
                    moved->video,     moved->poster,      moved->selfie_video, moved->selfie_poster,
                    posting.world_id, posting.world_name, asked.server};
  std::optional<QueuedClip> replaced;
  bool first_today = false;
  {
    // Queued only for the account the service refused it for: once that account is gone, the
    // copies go and the clip stays Ready for the account the PC is in now.
    std::optional<EngineLock> held = lock_if_current(engine, asked);
    if (!held) {
      busy.release();
      delete_queued_clip_files({queued});
      return;
    }
    EngineLock& state = *held;
    replaced = put_queued_clip(state->trial_clips, std::move(queued));
    if (holds_clip(*state, posting.clip)) {
      state->capture = CaptureState{};
      state->preview.reset();
    }
    first_today = state->of_account.trial_notice_day != today;
    state->of_account.trial_notice_day = today;
    state->of_account.message = format_message(MessageId{29});
    state->of_account.message_warn = false;
    state->of_account.error.reset();
    busy.release(*state);
  }
  // Only a queue file naming the copies lets the originals go; until then a kill leaves the
  // clip where it was, and the copies for the start-up sweep of unnamed queue files.
  if (save_trial_queue(engine)) delete_clip_files(engine, posting.clip);
  if (replaced) delete_queued_clip_files({*replaced});
  if (first_today) {
    record_telemetry(engine, telemetry_event::kTrialLimitReached, nlohmann::json::object());
    (void)notify(engine, format_message(MessageId{27}), format_message(MessageId{28}));
  }
  emit_status(engine);
}

// True when the answer was the current account's to show. An answer that settled the clip
// (posted, or refused for good) settles it whatever changed meanwhile; one that did not (an
// error, the trial used up, a slot not started) leaves it Ready for the account the PC is in
// now once the one it was posted for is gone.
bool apply_answer(Engine& engine, BusyClaim& busy, const Posting& posting,
                  const Result<UploadAnswer>& answer, const AccountStamp& asked) {
  if (!answer) {
    busy.release();
    if (!still_current(engine, asked)) return false;
    record_upload_fail(engine, posting, upload_fail_reason(answer.error()));
    if (!set_reply_error(engine, asked, answer.error())) return false;
    clip_left_unposted(engine, posting.clip, posting.trigger, answer.error());
    return true;
  }
  switch (answer->outcome) {
    case PostOutcome::Posted:
      return on_posted(engine, busy, posting, answer->has_selfie, asked);
    case PostOutcome::TrialLimit:
      if (!still_current(engine, asked)) {
        busy.release();
        return false;
      }
      on_trial_limit(engine, busy, posting, asked);
      return true;
    case PostOutcome::AlreadyPosted:
      if (!settle_posted_clip(engine, busy, posting, asked, [](EngineState& state) {
            state.of_account.message = format_message(MessageId{57});
            state.of_account.message_warn = false;
            state.of_account.error.reset();
          })) {
        return false;
      }
      record_upload_fail(engine, posting, "already_posted");
      clip_refused(engine, posting.trigger, Error::message(format_message(MessageId{57})));
      return true;
    case PostOutcome::NotStarted:
      busy.release();
      if (!still_current(engine, asked)) return false;
      record_upload_fail(engine, posting, "not_started");
      if (!set_reply_error(engine, asked, Error::message(format_message(MessageId{59})))) {
        return false;
      }
      clip_left_unposted(engine, posting.clip, posting.trigger,
                         Error::message(format_message(MessageId{59})));
      return true;
    case PostOutcome::SlotClosed:
      if (!settle_posted_clip(engine, busy, posting, asked, [&](EngineState& state) {
            set_error_in_hold(engine, state, Error::message(format_message(MessageId{58})));
          })) {
        return false;
      }
      record_upload_fail(engine, posting, "slot_closed");
      clip_refused(engine, posting.trigger, Error::message(format_message(MessageId{58})));
      return true;
  }
  return false;
}

}  // namespace

void post_ready_clip(Engine& engine, PostTrigger trigger) {
  Posting posting;
  posting.trigger = trigger;
  std::optional<AskedClient> asked;
  {
    EngineLock state = engine.lock_state();
    auto* ready = std::get_if<CaptureState::Ready>(&state->capture.value);
    if (ready == nullptr || state->busy || !claim_post(*ready, trigger)) return;
    state->busy = true;
    posting.clip = ready->clip;
    if (state->settings.include_world) {
      posting.world_id = state->vrchat.world_id;
      posting.world_name = state->vrchat.world_name;
    }
    asked = asked_client(engine, *state);
  }
  BusyClaim busy(engine, &EngineState::busy);
  posting.kind = std::string(slot_kind_name(posting.clip.target.kind));
  emit_status(engine);

  bool trial_used_up = false;
  {
    EngineLock state = engine.lock_state();
    trial_used_up = state->of_account.account && state->of_account.account->is_guest &&
                    state->of_account.trial && state->of_account.trial->remaining == 0;
  }
  Result<UploadAnswer> answer = UploadAnswer{PostOutcome::TrialLimit, false};
  if (!trial_used_up) {
    const CapturedClip& clip = posting.clip;
    answer = upload_clip(engine,
                         {clip.target.slot, clip.target.day, std::nullopt, clip.target.first,
                          posting.world_id, posting.world_name,
                          {clip.video, clip.poster, clip.selfie_video, clip.selfie_poster}},
                         asked->client);
  }
  if (apply_answer(engine, busy, posting, answer, asked->asked)) {
    spawn_engine_task(engine, "refresh_moment_after_post", refresh_moment_after_post_task);
  }
}

}  // namespace velquist
