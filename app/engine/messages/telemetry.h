#pragma once

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/engine/state/engine.h"

namespace velquist {

// The usage events the tool records. The page collects them and reports them itself; the
// service knows exactly these names.
namespace telemetry_event {
inline constexpr std::string_view kNotificationShown = "notification_shown";
inline constexpr std::string_view kFirstCaptureArmed = "first_capture_armed";
inline constexpr std::string_view kVrchatDetected = "vrchat_detected";
inline constexpr std::string_view kShutterDetected = "shutter_detected";
inline constexpr std::string_view kRecordingSuccess = "recording_success";
inline constexpr std::string_view kRecordingFail = "recording_fail";
inline constexpr std::string_view kSelfieSuccess = "selfie_success";
inline constexpr std::string_view kSelfieFail = "selfie_fail";
inline constexpr std::string_view kOscHintShown = "osc_hint_shown";
inline constexpr std::string_view kUploadSuccess = "upload_success";
inline constexpr std::string_view kUploadFail = "upload_fail";
inline constexpr std::string_view kFirstCaptureDone = "first_capture_done";
inline constexpr std::string_view kTrialLimitReached = "trial_limit_reached";
inline constexpr std::string_view kToolPairingStart = "tool_pairing_start";
inline constexpr std::string_view kToolPairingSuccess = "tool_pairing_success";
inline constexpr std::string_view kGuestStart = "guest_start";
inline constexpr std::string_view kRegisterClick = "register_click";
inline constexpr std::string_view kToolConsentSet = "tool_consent_set";
inline constexpr std::string_view kOscHintDismiss = "osc_hint_dismiss";
inline constexpr std::string_view kOscSetupGuideView = "osc_setup_guide_view";
inline constexpr std::string_view kToolPreviewPlay = "tool_preview_play";
}  // namespace telemetry_event

// At most this many events wait for the account's state, and for the page.
inline constexpr std::size_t kTelemetryPendingLimit = 20;
inline constexpr std::size_t kTelemetryOutboxLimit = 50;

// These take the engine lock themselves: never call them with it held.

// Records a usage event. An object `params` gets "app_version" (replacing any). While the
// account's state is unknown (no token or "/api/me" not answered) the event waits, up to the
// limit; a signed-in account with an analytics id and consent queues it for the page and
// the page is told ("telemetry"); otherwise it is dropped.
void record_telemetry(Engine& engine, std::string_view name, nlohmann::json params);

// Decides the waiting events once the account's state is known: queued for the page (one
// "telemetry" event) with an analytics id and consent, else dropped; events recorded under
// another server than the one configured now are dropped. Does nothing while the state is
// still unknown.
void flush_pending_telemetry(Engine& engine);

// Appends, then trims the outbox to the newest `kTelemetryOutboxLimit` events.
void push_telemetry_outbox(std::deque<TelemetryEvent>& outbox, TelemetryEvent event);

// Tells the page that events wait: the "telemetry" event with a null payload.
void notify_telemetry_ready(Engine& engine);

// Empties the outbox in one hold. The events as [{"name":…,"params":…}, …] when the account
// has an analytics id and consent, else an empty array (the events are dropped then too); an
// event recorded under another server than the one configured now is dropped.
nlohmann::json take_telemetry(Engine& engine);

}  // namespace velquist
