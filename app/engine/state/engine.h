#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/state/settings.h"
#include "base/diagnostic_lines.h"
#include "core/capture/capture_state.h"
#include "core/capture/capture_with_selfie.h"
#include "core/service/account.h"
#include "core/service/api_client.h"
#include "core/service/moment.h"
#include "core/service/trial_queue.h"
#include "core/vrchat/log_parser.h"

namespace velquist {

class Clock;
class Runtime;
class ShellPort;
class TokenVault;

// A running device-code pairing.
struct PairingInfo {
  std::string user_code;
  std::string verification_url;
};

// The running device-code pairing, if any, tied to the wake-up of its poll: replacing or
// dropping it wakes that poll, which then ends at once instead of sleeping out the service's
// interval (up to an hour) first. A pairing's replies are judged by the pairing itself, never
// by the account: its poll acts while its wake-up is unspent (the pairing still pending), and
// a start's code is taken while no cancel, no sign-in and no later start's code came after
// the start was begun.
class PendingPairing {
 public:
  // A start asks the service for a code: the number its reply is judged by. The pairing
  // running meanwhile stays (a start that fails leaves it alone).
  std::uint64_t begin() { return ++begun_; }
  [[nodiscard]] bool may_start(std::uint64_t attempt) const {
    return attempt > ended_ && attempt > started_;
  }
  // Makes `info`, the code of start `attempt`, the running pairing; the wake-up its poll
  // sleeps with. Without an attempt: a pairing started now, ahead of any start under way.
  std::stop_token start(PairingInfo info, std::uint64_t attempt);
  std::stop_token start(PairingInfo info) { return start(std::move(info), begin()); }
  // The running pairing ended (its code approved, expired or failed); a start under way goes
  // on.
  void reset();
  // Pairing is over (a cancel, or the account it was begun for gone: another server, a sign-in,
  // a sign-out): the running pairing ends, and a start under way shows nothing when its code
  // comes.
  void end_all() {
    reset();
    ended_ = begun_;
  }

  [[nodiscard]] const std::optional<PairingInfo>& info() const { return info_; }
  explicit operator bool() const { return info_.has_value(); }
  const PairingInfo* operator->() const { return &*info_; }

 private:
  std::optional<PairingInfo> info_;
  std::stop_source wake_{std::nostopstate};
  std::uint64_t begun_ = 0;    // starts begun
  std::uint64_t started_ = 0;  // the newest start whose code was taken
  std::uint64_t ended_ = 0;    // starts begun before the last `end_all`
};

// What the poll of one device-code pairing works with: the code it sends, the client it sends
// with, the service's interval in seconds, and the wake-up of its pairing.
struct PairingPollJob {
  std::string device_code;
  ApiClient client;
  std::uint64_t interval = 0;
  std::stop_token wake;
};

// The Ready clip's preview: a "data:image/jpeg;base64,..." URL, absent when none could be made.
struct ClipPreview {
  std::optional<std::string> thumb;
};

// The last posted clip, kept for replay.
struct LastClip {
  std::uint64_t seq = 0;
  bool has_selfie = false;
  bool osc_missed = false;
  bool first = false;
};

// A usage event waiting for the page; `params` is a JSON object with sorted keys. `server` is
// the configured server it was recorded under: it is handed on only while that one is.
struct TelemetryEvent {
  std::string name;
  nlohmann::json params;
  std::string server;
};

// What the tool knows of the account the PC is in (or of the signed-out PC): one value, replaced
// whole (`replace_account_state`) whenever the account changes, so that nothing of one account
// reaches the next and a field added here is forgotten with the rest.
struct AccountState {
  std::optional<MeUser> account;
  std::optional<Trial> trial;
  std::optional<std::string> analytics_id;
  std::optional<bool> consent;
  bool me_loaded = false;
  bool account_locale_unset = false;
  std::optional<std::chrono::steady_clock::time_point> last_me_at;
  PendingPairing pairing;
  bool just_connected = false;
  std::optional<std::string> web_link_secret;
  std::optional<std::uint64_t> web_link_until;
  std::optional<std::string> vrc_user_synced;

  std::optional<Moment> moment;
  std::set<std::pair<std::string, std::string>> notified_slots;
  std::optional<LastClip> last_clip;
  std::optional<std::string> trial_notice_day;

  std::optional<std::string> message;
  bool message_warn = false;
  std::optional<std::string> error;

  std::deque<TelemetryEvent> telemetry_pending;
  std::deque<TelemetryEvent> telemetry_outbox;
};

// What the tool knows of the configured server whatever account is in it: one value, replaced
// whole when the server changes.
struct ServerState {
  std::deque<std::int64_t> clock_samples;
};

// Everything about the tool that changes at run time. Every read and write happens under the
// engine's one lock. What is neither the account's nor the server's stays beside their values.
struct EngineState {
  // The person's settings as settings.json stores them (the device token among them).
  Settings settings;
  // The guest's clips kept on this PC are the person's whatever account or server is in: a
  // sign-out keeps them, and so does a server change, each clip posted only to the server it
  // was recorded for.
  std::vector<QueuedClip> trial_clips;
  // Moves on only when the account changes: a server change, a sign-in (a new token stored),
  // a sign-out (the token forgotten, a 401's included). A reply of the account acts only under
  // the generation it was asked in (`AccountStamp`); starting or cancelling a pairing leaves
  // the account, and so its replies, alone.
  std::uint64_t account_generation = 0;

  ServerState of_server;
  AccountState of_account;

  // Guards of running tasks: the task that set one clears it, whatever account is in by then.
  // The one poll task of device-code pairings: whether it runs, and the newest pairing's job
  // waiting for it (a job whose pairing ended is skipped).
  bool pairing_poll_running = false;
  std::optional<PairingPollJob> pairing_poll_next;
  bool link_redeem_running = false;
  bool queue_upload_running = false;
  bool busy = false;

  // The capture in hand and what describes it: a recording of VRChat's window runs to its end
  // whatever account is in, and what changes the account decides a Ready clip's fate.
  CaptureState capture;
  std::optional<ClipPreview> preview;
  bool pending_osc_missed = false;
  bool selfie_failed = false;
  // Counts posted clips for the whole run, so that a page never takes another account's clip
  // for the one it already played.
  std::uint64_t clip_seq = 0;

  // What VRChat's log and process say: the game's, not the service's.
  VrchatPresence vrchat;
  bool vrchat_running = false;
};

class Engine;

// The held engine lock. Gives access to the state while it lives; releasing it (or letting it
// go out of scope) unlocks.
class EngineLock {
 public:
  EngineLock(EngineLock&& other) noexcept;
  EngineLock& operator=(EngineLock&&) = delete;
  ~EngineLock();

  EngineState* operator->() const { return state_; }
  EngineState& operator*() const { return *state_; }
  void unlock();

 private:
  friend class Engine;
  EngineLock(std::mutex& mutex, EngineState& state);

  std::unique_lock<std::mutex> lock_;
  EngineState* state_;
  // The marker this thread had before taking the lock (another engine's), put back on unlock.
  const std::mutex* previous_held_ = nullptr;
};

// The paths the set-up resolves once; they never change.
struct EnginePaths {
  std::filesystem::path settings_path;
  std::filesystem::path clips_dir;
  std::filesystem::path trial_queue_path;
  std::filesystem::path trial_dir;
};

using CaptureRunner =
    std::function<Result<CaptureOutput>(const std::filesystem::path& folder, std::string_view base,
                                        std::uint16_t osc_port, SelfieOption option)>;

// The services the engine calls out to. All outlive the engine.
struct EnginePorts {
  ShellPort& shell;
  Clock& clock;
  Runtime& runtime;
  TokenVault& tokens;
  // How server clients send (production: libcurl with the service's time limits).
  ApiClientOptions api = {};
  // The loopback UDP port the XSOverlay overlay listens on.
  std::uint16_t xsoverlay_port = 42069;
  // Records a clip into a folder under a base name (production, when empty: the window
  // capture with the selfie, `capture_with_selfie`).
  CaptureRunner capture = {};
};

// The tool's one state object, shared by the shell's commands and the engine's tasks.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(EnginePorts ports, EnginePaths paths, EngineState initial);

  // Takes the lock. Locking again on a thread that holds it is a programming error: it aborts
  // with a diagnostic instead of deadlocking.
  EngineLock lock_state();
  // Aborts when the calling thread holds this engine's lock; operations that take the lock
  // themselves call it first.
  void assert_unlocked() const;

  ShellPort& shell() const { return ports_.shell; }
  Clock& clock() const { return ports_.clock; }
  Runtime& runtime() const { return ports_.runtime; }
  TokenVault& tokens() const { return ports_.tokens; }
  const ApiClientOptions& api_options() const { return ports_.api; }
  std::uint16_t xsoverlay_port() const { return ports_.xsoverlay_port; }
  const CaptureRunner& capture_runner() const { return ports_.capture; }
  const EnginePaths& paths() const { return paths_; }
  // Orders "status" emissions; taken before the engine lock, never while holding it.
  std::mutex& emission_mutex() { return emission_mutex_; }
  // Where the diagnostic lines a page can cause are written, bounded on the engine's clock.
  DiagnosticLines& diagnostics() { return diagnostics_; }

 private:
  EnginePorts ports_;
  EnginePaths paths_;
  DiagnosticLines diagnostics_{ports_.clock};
  mutable std::mutex mutex_;
  std::mutex emission_mutex_;
  EngineState state_;
};

}  // namespace velquist
