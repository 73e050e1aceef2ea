#include "app/engine/posting/refresh_me.h"

#include <algorithm>

#include "app/engine/account/account_prefs.h"
#include "app/engine/posting/clip_upload.h"
#include "app/engine/posting/staged_retry.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/flag_claim.h"
#include "app/engine/messages/notify.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/messages/telemetry.h"
#include "base/clock.h"
#include "base/messages.h"
#include "core/service/api_client.h"

namespace velquist {
namespace {

Result<Me> fetch_me(const ApiClient& client) {
  auto request = client.prepare(api::kMe);
  if (!request) return fail(request.error());
  auto reply = client.send(*request);
  if (!reply) return fail(reply.error());
  auto text = checked_response_text(std::move(*reply));
  if (!text) return fail(text.error());
  return read_me(*text);
}

ClipUpload queued_upload(const QueuedClip& clip) {
  return {clip.slot,       clip.day,        clip.recorded_at,
          false,           clip.world_id,   clip.world_name,
          UploadFiles{clip.video, clip.poster, clip.selfie_video, clip.selfie_poster}};
}

// Whether the service settled the clip for good (posted, or refused for good): it must never
// be posted again.
bool settles_clip(const Result<UploadAnswer>& answer) {
  return answer && answer->outcome != PostOutcome::TrialLimit &&
         answer->outcome != PostOutcome::NotStarted;
}

// Posts today's queued clips of a signed-up account; drops the clips of other days.
void post_queued_clips(Engine& engine) {
  const std::string day = current_day(engine);
  std::vector<QueuedClip> removed;
  std::vector<QueuedClip> todays;
  {
    EngineLock state = engine.lock_state();
    if (state->queue_upload_running || !state->settings.token || !state->of_account.account ||
        state->of_account.account->is_guest) {
      return;
    }
    state->queue_upload_running = true;
  }
  FlagClaim claim(engine, &EngineState::queue_upload_running);
  {
    EngineLock state = engine.lock_state();
    removed = drain_earlier_days(state->trial_clips, day);
    // Clips kept for another server wait for the person to go back there.
    const std::string server(api_base_url(state->settings.server_url));
    std::size_t position = 0;
    while (auto clip = next_queued_clip_for_day(state->trial_clips, position, day, server)) {
      todays.push_back(std::move(*clip));
    }
  }
  std::ranges::stable_sort(todays, {}, &QueuedClip::recorded_at);
  if (!removed.empty()) {
    delete_queued_clip_files(removed);
    save_trial_queue(engine);
  }
  if (todays.empty()) {
    claim.release();
    // The page's count of queued clips changed.
    if (!removed.empty()) emit_status(engine);
    return;
  }

  int posted = 0;
  std::optional<AccountStamp> posted_for;
  for (const QueuedClip& clip : todays) {
    const AskedClient asked = asked_client(engine);
    auto answer = upload_clip(engine, queued_upload(clip), asked.client);
    bool current = false;
    std::optional<QueuedClip> taken;
    {
      EngineLock state = engine.lock_state();
      current = account_stamp(*state) == asked.asked;
      // What the service settled stays settled whatever changed while it was sent: the clip
      // leaves the queue in the hold that reads the answer, so nothing posts it again.
      if (settles_clip(answer)) {
        taken = take_queued_clip(state->trial_clips, clip.day, clip.slot, asked.asked.server);
      }
    }
    if (taken) {
      // The queue file first: a kill in between leaves unnamed files for the start-up sweep.
      save_trial_queue(engine);
      delete_queued_clip_files({*taken});
    }
    // Once the account the clip was posted for is gone, nothing more is sent or shown.
    if (!current) break;
    if (!answer) {
      // The error carries the service's reply: the engine's bound keeps it short and rare.
      engine.diagnostics().write("取ってあった分の投稿に失敗: " + answer.error().full_text());
      if (answer.error().is_unauthorized()) set_reply_error(engine, asked.asked, answer.error());
      break;
    }
    const PostOutcome outcome = answer->outcome;
    if (outcome == PostOutcome::TrialLimit || outcome == PostOutcome::NotStarted) break;
    if (outcome == PostOutcome::Posted) {
      ++posted;
      posted_for = asked.asked;
    }
  }
  claim.release();

  if (posted > 0) {
    const std::string body = format_message(MessageId{26}, {std::to_string(posted)});
    bool shown = false;
    {
      std::optional<EngineLock> held = lock_if_current(engine, *posted_for);
      if (held) {
        (*held)->of_account.message = body;
        (*held)->of_account.message_warn = false;
        (*held)->of_account.error.reset();
        shown = true;
      }
    }
    // The toast goes through the shell, never called with the engine lock held.
    if (shown) {
      (void)notify(engine, format_message(MessageId{23}), body);
      emit_status(engine);
    }
  }
  emit_status(engine);
}

}  // namespace

void refresh_me(Engine& engine) {
  std::optional<AskedClient> asked;
  {
    EngineLock state = engine.lock_state();
    if (!state->settings.token) return;
    state->of_account.last_me_at = engine.clock().steady_now();
    asked = asked_client(engine, *state);
  }
  auto me = fetch_me(asked->client);
  if (!me) {
    set_reply_error(engine, asked->asked, me.error());
    return;
  }
  std::optional<std::string> locale;
  if (me->prefs) locale = chosen_locale(*me->prefs);
  bool prefs_changed = false;
  {
    std::optional<EngineLock> held = lock_if_current(engine, asked->asked);
    if (!held) return;
    EngineState& state = **held;
    prefs_changed = store_account_prefs(state.settings, locale, std::nullopt);
    state.of_account.account_locale_unset = me->prefs.has_value() && !locale;
    state.of_account.trial = me->trial;
    state.of_account.account = std::move(me->user);
    state.of_account.analytics_id = std::move(me->analytics_id);
    state.of_account.consent = me->analytics_consent;
    state.of_account.me_loaded = true;
  }
  apply_account_prefs(engine, prefs_changed);
  emit_status(engine);
  flush_pending_telemetry(engine);
  post_staged_clip_again(engine);

  post_queued_clips(engine);
}

}  // namespace velquist
