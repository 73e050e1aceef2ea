#include "app/engine/posting/post_ready_clip.h"

#include <cstdio>
#include <functional>
#include <system_error>

#include "app/engine/messages/notify.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/posting/clip_fate.h"
#include "app/engine/posting/clip_upload.h"
#include "app/engine/posting/staged_retry.h"
#include "app/engine/posting/upload_fail_reason.h"
#include "app/engine/schedule/background_tasks.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/schedule/service_time.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/flag_claim.h"
#include "base/messages.h"
#include "core/media/clip_files.h"
#include "core/service/clock_offset.h"
#include "core/service/queue_folder.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// What posting works on: the Ready clip as it was when it began (with what its earlier posts
// showed: no other post of it runs meanwhile) and the world then.
struct Posting {
  StagedClip staged;
  std::optional<std::string> world_id;
  std::optional<std::string> world_name;
  std::string kind;  // "now" or "hourly"
  PostTrigger trigger = PostTrigger::Page;
};

// `busy` stays set until the answer has been applied to the state, so that neither a second
// posting nor the moment refresh's expiry can act on the clip while its files move.
using BusyClaim = FlagClaim;

void record_upload_fail(Engine& engine, const Posting& posting, std::string reason) {
  record_telemetry(engine, telemetry_event::kUploadFail,
                   {{"kind", posting.kind}, {"reason", std::move(reason)}});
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
  const CapturedClip& clip = posting.staged.clip;
  const CaptureTarget& target = clip.target;
  const std::string today = current_day(engine);
  if (target.day != today) {
    clip_refused(engine, busy, posting.staged, posting.trigger, format_message(MessageId{30}),
                 asked, [](EngineState& state) {
                   state.of_account.message = format_message(MessageId{30});
                   state.of_account.message_warn = true;
                   state.of_account.error.reset();
                 });
    return;
  }
  const std::uint64_t recorded_at = server_now_ms(engine);
  auto moved = copy_into_queue(engine, clip);
  if (!moved) {
    busy.release();
    set_error(engine, moved.error());
    clip_left_unposted(engine, posting.staged, posting.trigger, moved.error());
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
    take_staged_clip(*state, clip);
    // The day's toast is this clip's one notification: a clip the person already heard of
    // leaves it for the day's next queued clip.
    first_today = state->of_account.trial_notice_day != today && !posting.staged.learned.told;
    if (first_today) state->of_account.trial_notice_day = today;
    state->of_account.message = format_message(MessageId{29});
    state->of_account.message_warn = false;
    state->of_account.error.reset();
    busy.release(*state);
  }
  // Only a queue file naming the copies lets the originals go; until then a kill leaves the
  // clip where it was, and the copies for the start-up sweep of unnamed queue files.
  if (save_trial_queue(engine)) delete_clip_files(engine, clip);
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
    clip_left_unposted(engine, posting.staged, posting.trigger, answer.error());
    return true;
  }
  switch (answer->outcome) {
    case PostOutcome::Posted:
      return clip_posted(engine, &busy, posting.staged, answer->has_selfie, asked);
    case PostOutcome::TrialLimit:
      if (!still_current(engine, asked)) {
        busy.release();
        return false;
      }
      on_trial_limit(engine, busy, posting, asked);
      return true;
    case PostOutcome::AlreadyPosted: {
      // An earlier post of this very clip whose answer was lost is what filled the slot.
      if (posting.staged.learned.may_be_held) {
        return clip_posted(engine, &busy, posting.staged, answer->has_selfie, asked);
      }
      const std::string why = format_message(MessageId{57});
      if (!clip_refused(engine, busy, posting.staged, posting.trigger, why, asked,
                        [&](EngineState& state) {
                          state.of_account.message = why;
                          state.of_account.message_warn = false;
                          state.of_account.error.reset();
                        })) {
        return false;
      }
      record_upload_fail(engine, posting, "already_posted");
      return true;
    }
    case PostOutcome::NotStarted: {
      busy.release();
      if (!still_current(engine, asked)) return false;
      record_upload_fail(engine, posting, "not_started");
      const Error why = Error::message(format_message(MessageId{59}));
      if (!set_reply_error(engine, asked, why)) return false;
      clip_left_unposted(engine, posting.staged, posting.trigger, why);
      return true;
    }
    case PostOutcome::SlotClosed: {
      const Error why = Error::message(format_message(MessageId{58}));
      if (!clip_refused(engine, busy, posting.staged, posting.trigger, why.short_text(), asked,
                        [&](EngineState& state) { set_error_in_hold(engine, state, why); })) {
        return false;
      }
      record_upload_fail(engine, posting, "slot_closed");
      return true;
    }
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
    if (ready == nullptr || state->busy) return;
    const std::uint64_t service_now =
        apply_clock_offset(now_unix_ms(engine), median_offset(state->of_server.clock_samples));
    if (!claim_post(*state, *ready, trigger, engine.clock().steady_now(), service_now)) return;
    state->busy = true;
    posting.staged = StagedClip::of(*ready);
    if (state->settings.include_world) {
      posting.world_id = state->vrchat.world_id;
      posting.world_name = state->vrchat.world_name;
    }
    asked = asked_client(engine, *state);
  }
  BusyClaim busy(engine, &EngineState::busy);
  const CapturedClip& clip = posting.staged.clip;
  posting.kind = std::string(slot_kind_name(clip.target.kind));
  emit_status(engine);

  bool trial_used_up = false;
  {
    EngineLock state = engine.lock_state();
    trial_used_up = state->of_account.account && state->of_account.account->is_guest &&
                    state->of_account.trial && state->of_account.trial->remaining == 0;
  }
  Result<UploadAnswer> answer = UploadAnswer{PostOutcome::TrialLimit, false};
  if (!trial_used_up) {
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
