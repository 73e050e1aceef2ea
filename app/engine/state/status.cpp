/*
 * Builds what the page shows: a snapshot copied from the engine state in one lock hold, turned
 * into compact JSON and handed to the shell as the "status" event. The copy drops the token and
 * works out several values at copy time: the clock skew, the OSC hint, whether the web link is
 * still open, and the queued-clip count. Serialising fails only on paths, which are converted
 * before the object is assembled. Emission holds the engine's emission mutex around both the
 * snapshot and the hand-over.
 */
#include "app/engine/state/status.h"

#include <cstdlib>
#include <mutex>

#include "app/engine/schedule/service_time.h"
#include "app/engine/shell_port.h"
#include "app/engine/state/engine_ops.h"
#include "app/engine/state/settings_file.h"
#include "base/clock.h"
#include "core/json/json_writer.h"
#include "core/service/clock_offset.h"
#include "core/service/moment.h"

namespace velquist {

using nlohmann::ordered_json;

// Example: -150,000 ms has magnitude 150,000, above the limit, and (150,000 + 30,000) / 60,000 = 3
// minutes, since 2.5 rounds up; 149,999 gives 2, and 120,000 gives nothing.
std::optional<std::int64_t> clock_skew_minutes(std::int64_t offset_ms) {
  // The magnitude of INT64_MIN does not fit a signed value.
  const std::uint64_t m = offset_ms < 0 ? 0 - static_cast<std::uint64_t>(offset_ms)
                                        : static_cast<std::uint64_t>(offset_ms);
  if (m < 120'001) return std::nullopt;
  // The sum cannot overflow: m is at most 2^63, far below the unsigned limit.
  return static_cast<std::int64_t>((m + 30'000) / 60'000);
}

std::string app_name(UiLanguage language) {
  return language == UiLanguage::Ja ? "ベルキス" : "Velquist";
}

StatusSnapshot status_snapshot(Engine& engine) {
  // The wall clock is read once, before the lock is taken; the web-link end and the hint day are
  // both judged against that one instant.
  const std::uint64_t wall_ms = engine.clock().now_unix_ms();
  EngineLock state = engine.lock_state();
  StatusSnapshot s;
  s.settings = state->settings;
  s.settings.token.reset();
  s.paired = state->settings.token.has_value();
  s.account = state->of_account.account;
  s.pairing = state->of_account.pairing.info();
  // A link whose end time has been reached is left out even while the state still holds it; equal
  // to now counts as ended.
  if (state->of_account.web_link_until && wall_ms < *state->of_account.web_link_until) {
    s.web_link_until = state->of_account.web_link_until;
  }
  // One median offset serves both the hint day below and the clock status, so the two always
  // agree.
  const std::int64_t offset = median_offset(state->of_server.clock_samples);
  const Settings& settings = state->settings;
  // The hint shows only with selfie on and not dismissed, and only when the stored day equals
  // today's day text, computed from the server-corrected time and the user's region offset; a day
  // stored earlier hides it.
  s.osc_hint = settings.selfie && !settings.osc_hint_dismissed && settings.osc_hint_day &&
               *settings.osc_hint_day ==
                   hint_day_text(apply_clock_offset(wall_ms, offset), settings.region_offset_min);
  s.vrchat_running = state->vrchat_running;
  s.vrchat = state->vrchat;
  s.moment = state->of_account.moment;
  s.capture = state->capture;
  s.preview = state->preview;
  s.last_clip = state->of_account.last_clip;
  s.busy = state->busy;
  s.message = state->of_account.message;
  s.message_warn = state->of_account.message_warn;
  // An error set in the state wins; otherwise the capture state may supply its own reason through
  // unposted_reason.
  s.error = state->of_account.error ? state->of_account.error : unposted_reason(state->capture);
  // Analytics counts as enabled exactly when an analytics id is stored.
  s.analytics = {true, state->of_account.analytics_id.has_value(), state->of_account.consent,
                 state->of_account.analytics_id};
  // Without an account, is_guest is false while the trial and queued count are still reported.
  s.guest = {true, state->of_account.account && state->of_account.account->is_guest,
             state->of_account.trial, queued_clip_count(*state)};
  s.clock = {offset, clock_skew_minutes(offset)};
  s.lang = current_ui_language();
  return s;
}

namespace {

template <class T, class F>
ordered_json optional_json(const std::optional<T>& value, F&& to_json) {
  return value ? to_json(*value) : ordered_json(nullptr);
}

ordered_json optional_value(const auto& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json vrchat_presence_json(const VrchatPresence& p) {
  return ordered_json{{"user_id", optional_value(p.user_id)},
                      {"display_name", optional_value(p.display_name)},
                      {"world_id", optional_value(p.world_id)},
                      {"world_name", optional_value(p.world_name)},
                      {"quit", p.quit}};
}

ordered_json capture_target_json(const CaptureTarget& t) {
  return ordered_json{{"day", t.day},
                      {"slot", t.slot},
                      {"kind", std::string(slot_kind_name(t.kind))},
                      {"deadline", optional_value(t.deadline)},
                      {"window_end", optional_value(t.window_end)},
                      {"first", t.first}};
}

Result<ordered_json> optional_path_json(const std::optional<std::filesystem::path>& path) {
  if (!path) return ordered_json(nullptr);
  auto text = path_json_text(*path);
  if (!text) return fail(text.error());
  return ordered_json(*text);
}

Result<ordered_json> capture_state_json(const CaptureState& capture) {
  using S = CaptureState;
  // The alternatives are tested in turn, and whatever is not Idle, Armed or Recording is read as
  // Ready.
  if (std::holds_alternative<S::Idle>(capture.value)) return ordered_json{{"state", "idle"}};
  if (const auto* armed = std::get_if<S::Armed>(&capture.value)) {
    return ordered_json{{"state", "armed"}, {"target", capture_target_json(armed->target)}};
  }
  if (const auto* recording = std::get_if<S::Recording>(&capture.value)) {
    return ordered_json{{"state", "recording"}, {"target", capture_target_json(recording->target)}};
  }
  const CapturedClip& clip = std::get<S::Ready>(capture.value).clip;
  // All four paths are converted first; the first failure in the order video, poster, selfie
  // video, selfie poster is the one returned.
  auto video = optional_path_json(clip.video);
  auto poster = optional_path_json(clip.poster);
  auto selfie_video = optional_path_json(clip.selfie_video);
  auto selfie_poster = optional_path_json(clip.selfie_poster);
  for (const auto* part : {&video, &poster, &selfie_video, &selfie_poster}) {
    if (!*part) return fail(part->error());
  }
  return ordered_json{{"state", "ready"},
                      {"target", capture_target_json(clip.target)},
                      {"video", std::move(*video)},
                      {"poster", std::move(*poster)},
                      {"selfie_video", std::move(*selfie_video)},
                      {"selfie_poster", std::move(*selfie_poster)}};
}

}  // namespace

Result<std::string> status_to_json(const StatusSnapshot& s) {
  auto settings = settings_json(s.settings);
  if (!settings) return fail(settings.error());
  auto capture = capture_state_json(s.capture);
  if (!capture) return fail(capture.error());

  // Texts that are not UTF-8 (a name from VRChat's log, say) are written with U+FFFD, so
  // one bad text never silences the status; paths were checked above.
  CompactJsonObject j;
  j.add("settings", *settings);
  j.add("paired", s.paired);
  j.add("account", optional_json(s.account, me_user_json));
  j.add("pairing", optional_json(s.pairing, [](const PairingInfo& p) {
          return ordered_json{{"user_code", p.user_code}, {"verification_url", p.verification_url}};
        }));
  j.add("web_link_until", optional_value(s.web_link_until));
  j.add("osc_hint", s.osc_hint);
  j.add("vrchat_running", s.vrchat_running);
  j.add("vrchat", vrchat_presence_json(s.vrchat));
  // The moment is added as text already in JSON form, or the literal null when there is none.
  j.add_raw("moment", s.moment ? moment_json_text(*s.moment) : "null");
  j.add("capture", *capture);
  j.add("preview", optional_json(s.preview, [](const ClipPreview& p) {
          return ordered_json{{"thumb", optional_value(p.thumb)}};
        }));
  j.add("last_clip", optional_json(s.last_clip, [](const LastClip& c) {
          return ordered_json{{"seq", c.seq},
                              {"has_selfie", c.has_selfie},
                              {"osc_missed", c.osc_missed},
                              {"first", c.first}};
        }));
  j.add("busy", s.busy);
  j.add("message", optional_value(s.message));
  j.add("message_warn", s.message_warn);
  j.add("error", optional_value(s.error));
  j.add("analytics", ordered_json{{"supported", s.analytics.supported},
                                  {"enabled", s.analytics.enabled},
                                  {"consent", optional_value(s.analytics.consent)},
                                  {"id", optional_value(s.analytics.id)}});
  j.add("guest", ordered_json{{"supported", s.guest.supported},
                              {"is_guest", s.guest.is_guest},
                              {"trial", optional_json(s.guest.trial, trial_json)},
                              {"queued", s.guest.queued}});
  j.add("clock", ordered_json{{"offset_ms", s.clock.offset_ms},
                              {"skew_minutes", optional_value(s.clock.skew_minutes)}});
  // The language tag and the app name both come from the snapshot's language, so they always
  // match.
  j.add("lang", std::string(language_tag(s.lang)));
  j.add("app_name", app_name(s.lang));
  return std::move(j).finish();
}

void emit_status(Engine& engine) {
  // The caller must hold no state lock, because status_snapshot takes that lock while the emission
  // mutex is held.
  engine.assert_unlocked();
  // Held from the snapshot to the hand-over, so two emitters cannot deliver out of order.
  std::lock_guard order(engine.emission_mutex());
  auto json = status_to_json(status_snapshot(engine));
  // A snapshot that fails to serialise is dropped: nothing is sent for it.
  if (!json) return;
  engine.shell().emit("status", std::move(*json));
}

}  // namespace velquist
