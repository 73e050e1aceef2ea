#include "app/engine/posting/clip_fate.h"

#include <system_error>

#include "app/engine/messages/notify.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/posting/staged_retry.h"
#include "app/engine/schedule/background_tasks.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/state/engine_ops.h"
#include "base/clock.h"
#include "core/media/clip_files.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

bool holds_clip(const EngineState& state, const CapturedClip& clip) {
  const auto* ready = std::get_if<CaptureState::Ready>(&state.capture.value);
  return ready != nullptr && ready->clip.video == clip.video;
}

// The clip leaves the capture whatever changed while it was sent (so it is never posted
// again), `busy` released, its files deleted, status emitted. `shown` runs in the same hold,
// only while the account it was posted for is still current; true then.
bool settle(Engine& engine, FlagClaim* busy, const CapturedClip& clip, const AccountStamp& asked,
            const std::function<void(EngineState&)>& shown) {
  bool current = false;
  {
    EngineLock state = engine.lock_state();
    current = account_stamp(*state) == asked;
    if (current && shown) shown(*state);
    take_staged_clip(*state, clip);
    if (busy != nullptr) busy->release(*state);
  }
  delete_clip_files(engine, clip);
  emit_status(engine);
  return current;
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

// The one way the person is notified about a clip: never a second time for the same clip.
void tell_once(Engine& engine, const StagedPost& learned, const std::string& title,
               const std::string& body) {
  if (learned.told) return;
  (void)notify(engine, title, body);
}

}  // namespace

bool take_staged_clip(EngineState& state, const CapturedClip& clip) {
  if (!holds_clip(state, clip)) return false;
  state.capture = CaptureState{};
  state.preview.reset();
  return true;
}

bool clip_posted(Engine& engine, FlagClaim* busy, const StagedClip& staged, bool has_selfie,
                 const AccountStamp& asked) {
  const CaptureTarget& target = staged.clip.target;
  const std::string kind(slot_kind_name(target.kind));
  const std::string body =
      format_message(target.kind == SlotKind::Now ? MessageId{24} : MessageId{25});
  bool guest = false;
  const bool current = settle(engine, busy, staged.clip, asked, [&](EngineState& state) {
    keep_last_clip(engine, state, staged.clip, has_selfie);
    guest = state.of_account.account && state.of_account.account->is_guest;
    state.of_account.message = state.selfie_failed ? format_message(MessageId{19}, {body}) : body;
    state.of_account.message_warn = state.selfie_failed;
    state.of_account.error.reset();
  });
  if (!current) return false;
  const bool late = target.window_end && server_now_ms(engine) >= *target.window_end;
  record_telemetry(engine, telemetry_event::kUploadSuccess,
                   {{"kind", kind}, {"has_selfie", has_selfie}, {"late", late}});
  if (target.first) {
    record_telemetry(engine, telemetry_event::kFirstCaptureDone, {{"has_selfie", has_selfie}});
  }
  if (guest) spawn_engine_task(engine, "refresh_me_after_post", refresh_me_after_post_task);
  tell_once(engine, staged.learned, format_message(MessageId{23}), body);
  return true;
}

bool clip_refused(Engine& engine, FlagClaim& busy, const StagedClip& staged, PostTrigger trigger,
                  const std::string& why, const AccountStamp& asked,
                  const std::function<void(EngineState&)>& shown) {
  if (!settle(engine, &busy, staged.clip, asked, shown)) return false;
  // A post from the page is answered on the page.
  if (trigger != PostTrigger::Page) {
    tell_once(engine, staged.learned, format_message(kUnpostedTitle), why);
  }
  return true;
}

void clip_left_unposted(Engine& engine, const StagedClip& staged, PostTrigger trigger,
                        const Error& why) {
  const std::string shown = shown_error_text(why);
  bool tell = false;
  {
    EngineLock state = engine.lock_state();
    auto* ready = std::get_if<CaptureState::Ready>(&state->capture.value);
    // A clip the person took back or replaced meanwhile is no longer theirs to hear about.
    if (ready == nullptr || ready->clip.video != staged.clip.video) return;
    ready->unposted = shown;
    StagedPost& post = ready->post;
    // A post whose whole request went out and whose answer never came may have been taken:
    // the service's word on the slot settles it later.
    if (why.has_answer_lost()) post.may_be_held = true;
    // Only an automatic post waits for the service: the person who posted from the page saw
    // the answer there and posts again when they choose.
    if (trigger != PostTrigger::Page && failure_passes(why)) {
      schedule_retry(post, engine.clock().steady_now());
      return;
    }
    post.post_again = false;
    tell = trigger != PostTrigger::Page && !post.told;
    post.told = post.told || tell;
  }
  if (tell) (void)notify(engine, format_message(kUnpostedTitle), why.short_text());
}

void clip_expired(Engine& engine, const StagedClip& staged, bool slot_listed_posted,
                  const AccountStamp& asked) {
  if (slot_listed_posted && staged.learned.may_be_held) {
    // Whatever the lost answer was, the post carried the selfie clip when it had one.
    clip_posted(engine, nullptr, staged, staged.clip.selfie_video.has_value(), asked);
    return;
  }
  delete_clip_files(engine, staged.clip);
  const UiLanguage language = current_ui_language();
  const std::string body(message_text(language, MessageId{3}));
  // The person may never have seen that clip's post fail (it was automatic, the window
  // hidden): they hear that it could not be posted.
  const MessageId title = staged.post_failed ? kUnpostedTitle : MessageId{4};
  tell_once(engine, staged.learned, std::string(message_text(language, title)), body);
  set_warning(engine, body);
}

std::optional<StagedClip> let_go_of_capture(EngineState& state) {
  std::optional<StagedClip> unheard;
  if (const auto* ready = std::get_if<CaptureState::Ready>(&state.capture.value);
      ready != nullptr && !state.busy && !ready->post.told) {
    unheard = StagedClip::of(*ready);
  }
  state.capture = CaptureState{};
  state.preview.reset();
  return unheard;
}

void tell_clip_let_go(Engine& engine, const std::optional<StagedClip>& staged) {
  if (!staged) return;
  tell_once(engine, staged->learned, format_message(kUnpostedTitle), format_message(MessageId{82}));
}

std::optional<std::string> refused_while_posting(const EngineState& state) {
  if (!state.busy || !std::holds_alternative<CaptureState::Ready>(state.capture.value)) {
    return std::nullopt;
  }
  return format_message(kBeingPosted);
}

}  // namespace velquist
