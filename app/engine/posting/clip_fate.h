#pragma once

// What becomes of a staged clip, and what the person is told about it. A recorded clip waits
// in the Ready capture until it ends: posted (the service holds it), refused for good, expired
// with its slot, taken back by the person, or let go with the account it was recorded for.
// Every one of those ends, and every failed post the clip outlives, goes through here, and the
// person hears of it from what is known about that clip: at most one notification per clip,
// whatever order its paths come in; never "lost" for a clip the service may hold.

#include <functional>
#include <optional>
#include <string>

#include "app/engine/posting/post_ready_clip.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/flag_claim.h"
#include "base/error.h"
#include "base/messages.h"

namespace velquist {

// The title of the notification about a clip that could not be posted.
inline constexpr MessageId kUnpostedTitle{78};
// The answer to the person's action on a clip while a post of it is under way.
inline constexpr MessageId kBeingPosted{79};

// A staged clip as one of its paths found it: the clip, and what its posts had shown then.
struct StagedClip {
  CapturedClip clip;
  StagedPost learned;
  bool post_failed = false;  // a post of it did not go through

  static StagedClip of(const CaptureState::Ready& ready) {
    return {ready.clip, ready.post, ready.unposted.has_value()};
  }
};

// In the caller's hold: the clip leaves the capture (Idle, preview gone) when it is still the
// staged one; a newer capture stays. True when it did.
bool take_staged_clip(EngineState& state, const CapturedClip& clip);

// The service holds the clip: its answer said so, or it lists the slot as posted after a post
// of this clip whose answer was lost. The clip leaves the capture whatever changed meanwhile
// and `busy` (when the post holds it) is released in that hold; the last clip for replay, the
// notice, the telemetry and the notification are the account's, only while the account it was
// posted for is current. False when that account is gone.
bool clip_posted(Engine& engine, FlagClaim* busy, const StagedClip& staged, bool has_selfie,
                 const AccountStamp& asked);

// The service refused the clip for good (`why`): it leaves the capture and its files go.
// `shown` puts the refusal in the status, in the hold that finds `asked` current; the person
// is notified only when the post was automatic and nothing was said of this clip before.
bool clip_refused(Engine& engine, FlagClaim& busy, const StagedClip& staged, PostTrigger trigger,
                  const std::string& why, const AccountStamp& asked,
                  const std::function<void(EngineState&)>& shown);

// A post left the clip Ready, unposted for `why`. While it still waits it keeps the reason for
// the page; an automatic post that failed for a cause that passes waits for the service (see
// `schedule_retry`); any other automatic post or retry will not go again by itself, and the
// person is told, once.
void clip_left_unposted(Engine& engine, const StagedClip& staged, PostTrigger trigger,
                        const Error& why);

// Its slot ended while the clip waited; the moment's expiry already took it out of the
// capture. Its files go and the person hears it once, unless a post of it may have reached
// the service and the service lists the slot as posted (`slot_listed_posted`): then it is
// posted. Takes the lock itself.
void clip_expired(Engine& engine, const StagedClip& staged, bool slot_listed_posted,
                  const AccountStamp& asked);

// The account the capture belongs to is gone (a sign-out, another server): in the caller's
// hold the capture and its preview go back to Idle. A staged clip's files stay for the start-up
// clean-up; the answer of a post of it still under way is dropped by its stamp. The clip that
// will never be posted now, when its person has not heard of it yet (none is while a post of it
// is under way: the service may take it), for `tell_clip_let_go` once the hold is released.
std::optional<StagedClip> let_go_of_capture(EngineState& state);

// The person hears, once, that the clip let go with its account was not posted.
void tell_clip_let_go(Engine& engine, const std::optional<StagedClip>& staged);

// While a post of the staged clip is under way, the person's actions on it (cancel, retake,
// dismissing the last clip) are refused with this text: allowed, the post's answer would
// undo them, or they would undo what the post did (the service cannot be made to forget a
// clip it took). Nothing when the action may go ahead. Read in the action's own hold.
std::optional<std::string> refused_while_posting(const EngineState& state);

}  // namespace velquist
