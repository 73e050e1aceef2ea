/*
 * Fetches the service's moment and applies it to the engine. refresh_moment takes a client for the
 * current account, fetches without the lock, then under lock_if_current commits the clock sample,
 * the account's prefs and the moment, dropping the reply if the account changed. The follow-up
 * work runs unlocked in this order: prefs, expiry of a staged clip, the settings save, the status,
 * the slot announcement, and the staged retry. push_clock_sample turns send and receive times plus
 * the server's time into a signed offset kept in a bounded deque.
 */
#include "app/engine/schedule/moment_refresh.h"

#include <limits>
#include <string>

#include "app/engine/account/account_prefs.h"
#include "app/engine/messages/notify.h"
#include "app/engine/messages/telemetry.h"
#include "app/engine/posting/clip_fate.h"
#include "app/engine/posting/staged_retry.h"
#include "app/engine/schedule/background_tasks.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/schedule/service_time.h"
#include "app/engine/schedule/slot_announcement.h"
#include "app/engine/schedule/slot_arming.h"
#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "base/messages.h"
#include "core/service/clock_offset.h"

namespace velquist {
namespace {

// The midpoint guess can be off by up to half the round trip, so samples from longer trips are not
// kept.
constexpr std::uint64_t kMaxSampleRoundTripMs = 10'000;

Result<Moment> fetch_moment(const ApiClient& client) {
  auto request = client.prepare(api::kMoment);
  if (!request) return std::unexpected(request.error());
  auto sent = client.send(*request);
  if (!sent) return std::unexpected(sent.error());
  auto text = checked_response_text(std::move(*sent));
  if (!text) return std::unexpected(text.error());
  return read_moment(*text);
}

void announce(Engine& engine, const CaptureTarget& target,
              const std::optional<std::string>& offer_when) {
  const UiLanguage language = current_ui_language();
  bool auto_record = false;
  bool selfie = false;
  {
    // The settings are read in a short hold, released before telemetry and the notification.
    EngineLock state = engine.lock_state();
    auto_record = state->settings.auto_record;
    selfie = state->settings.selfie;
  }
  record_telemetry(engine, telemetry_event::kNotificationShown,
                   {{"kind", slot_kind_name(target.kind)}, {"auto_record", auto_record}});
  if (offer_when) {
    record_telemetry(engine, telemetry_event::kFirstCaptureArmed, {{"when", *offer_when}});
  }
  bool was_notified = true;
  {
    EngineLock state = engine.lock_state();
    // Reading and setting first_notified in one hold means only the first announcement saves the
    // settings and gets the first-time wording.
    was_notified = std::exchange(state->settings.first_notified, true);
  }
  if (!was_notified) persist_settings(engine);
  const SlotAnnouncement toast =
      slot_announcement(language, target, auto_record, selfie, !was_notified);
  (void)notify(engine, toast.title, toast.body);
  // The delayed recording is spawned only after the toast was shown.
  if (auto_record) spawn_engine_task(engine, "auto_record", auto_record_task);
}

}  // namespace

void push_clock_sample(std::deque<std::int64_t>& samples, std::uint64_t t0, std::uint64_t t1,
                       std::optional<std::uint64_t> server_now) {
  // t1 < t0 means the PC clock stepped back during the fetch.
  if (!server_now || t1 < t0 || t1 - t0 > kMaxSampleRoundTripMs) return;
  // t0 + rtt/2 lies between t0 and t1, so it cannot overflow; the difference may not fit.
  const std::uint64_t middle = t0 + (t1 - t0) / 2;
  constexpr std::uint64_t kMaxAhead = std::numeric_limits<std::int64_t>::max();
  std::int64_t sample = 0;
  // For t0=1000 and t1=1400, middle is 1200; server_now=1500 gives +300, and server_now=1000 gives
  // -200.
  if (*server_now >= middle) {
    const std::uint64_t ahead = *server_now - middle;
    if (ahead > kMaxAhead) return;
    sample = static_cast<std::int64_t>(ahead);
  } else {
    const std::uint64_t behind = middle - *server_now;
    if (behind > kMaxAhead + 1) return;
    // A gap of exactly 2^63 maps to the int64 minimum, which negating a signed value cannot
    // produce.
    sample = behind == kMaxAhead + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(behind);
  }
  // At the limit of 5, the oldest sample is dropped first.
  if (samples.size() >= kClockSampleLimit) samples.pop_front();
  samples.push_back(sample);
}

void refresh_moment(Engine& engine) {
  engine.assert_unlocked();
  std::optional<AskedClient> asked;
  {
    EngineLock state = engine.lock_state();
    // Nothing is fetched unless the PC is paired and VRChat is running.
    if (!state->settings.token || !state->vrchat_running) return;
    asked = asked_client(engine, *state);
  }
  // t0 is taken just before sending and t1 after parsing, so the round trip includes the parsing.
  const std::uint64_t t0 = now_unix_ms(engine);
  Result<Moment> moment = fetch_moment(asked->client);
  if (!moment) {
    set_reply_error(engine, asked->asked, moment.error());
    return;
  }
  const std::uint64_t t1 = now_unix_ms(engine);
  ArmingOutcome outcome;
  bool prefs_changed = false;
  {
    // The sample, the account's language and region and the moment itself are the reply's
    // effects: committed together, only while the account it was asked for is current.
    std::optional<EngineLock> held = lock_if_current(engine, asked->asked);
    // If the account changed meanwhile, the reply has no effect: no sample, status or retry.
    if (!held) return;
    EngineState& state = **held;
    push_clock_sample(state.of_server.clock_samples, t0, t1, moment->server_now);
    // While account_locale_unset is set, the locale is not passed on, but the region still is.
    const std::optional<std::string> locale =
        state.of_account.account_locale_unset ? std::nullopt : moment->locale;
    prefs_changed = store_account_prefs(state.settings, locale, moment->region_offset_min);
    // The status goes on showing why a staged clip was not posted (`unposted_reason`).
    state.of_account.error.reset();
    // server_now_ms would take the lock again: the same sum, inline.
    const std::uint64_t now =
        apply_clock_offset(now_unix_ms(engine), median_offset(state.of_server.clock_samples));
    // apply_moment returns what must happen outside the lock: an expired clip, an armed slot, an
    // offer.
    outcome = apply_moment(state, std::move(*moment), now);
  }
  apply_account_prefs(engine, prefs_changed);
  if (outcome.expired) {
    clip_expired(engine, StagedClip::of(*outcome.expired), outcome.expired_slot_posted,
                 asked->asked);
  }
  if (outcome.offer_when) persist_settings(engine);
  emit_status(engine);
  if (outcome.armed) announce(engine, *outcome.armed, outcome.offer_when);
  // Runs last, once the service has answered for this account.
  post_staged_clip_again(engine);
}

}  // namespace velquist
