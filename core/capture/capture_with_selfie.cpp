/*
 * Records the main clip of the captured window and, when asked, a selfie clip on a receiver
 * thread, turning every selfie problem into a note and a SelfieStart code instead of a failure.
 * The capture and the receiver talk through two one-shot channels: the receiver reports readiness
 * or an error on one, and the capture sends it the start instant on the other, or closes it unsent
 * by returning. The steps run in a fixed order: switch the user camera by OSC, start the thread,
 * wait up to ready_wait, send the start instant, record the main clip, switch the camera back,
 * then join and merge. camera_mode_switched is process-wide, so only a capture that really set
 * Mode 2 sets it back to 0.
 */
#include "core/capture/capture_with_selfie.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/diagnostics/diag_log.h"
#include "core/capture/one_shot_channel.h"
#include "core/capture/spout_senders.h"
#include "core/capture/window_capture.h"

namespace velquist {

std::atomic<bool> camera_mode_switched{false};

namespace {

// Filled by the selfie thread; empty when the receiver ended abnormally.
using SelfieOutcome = std::optional<Result<SelfiePaths>>;

// The error_code overloads mean a missing or locked file neither throws nor keeps the second
// removal from running.
void remove_files(const std::filesystem::path& video, const std::filesystem::path& poster) {
  std::error_code ignored;
  std::filesystem::remove(video, ignored);
  std::filesystem::remove(poster, ignored);
}

// A receiver that missed its start is left to end by itself (its start channel closes when the
// capture returns); a thread of its own then removes whatever files it left.
void clean_up_later(std::thread selfie, std::filesystem::path video, std::filesystem::path poster) {
  // Held through a shared pointer so that, if the cleaner thread cannot be created, the catch
  // branch still owns the joinable thread; a joinable std::thread destroyed along with a failed
  // lambda would call std::terminate.
  auto held = std::make_shared<std::thread>(std::move(selfie));
  try {
    std::thread([held, video = std::move(video), poster = std::move(poster)] {
      // Waits for the receiver to end on its own, so its files are removed only once nothing
      // writes them.
      held->join();
      remove_files(video, poster);
    }).detach();
  } catch (const std::system_error&) {
    held->detach();  // no thread to wait with: the files stay for the clips folder's clean-up
  }
}

// On success the job, with both channel ends it holds, lives in the thread; on a system_error it
// is destroyed with the lambda, which closes those ends.
Result<std::thread> start_selfie_thread(
    const std::function<Result<SelfiePaths>(SelfieJob)>& record_selfie, SelfieJob job,
    std::shared_ptr<SelfieOutcome> outcome) {
  try {
    // `outcome` is captured by shared pointer, so it stays alive even when the thread outlives
    // this call through clean_up_later.
    return std::thread([outcome, record_selfie, job = std::move(job)]() mutable {
      // An exception must not escape a thread: it would end the process.
      try {
        *outcome = record_selfie(std::move(job));
      } catch (...) {
      }
    });
  } catch (const std::system_error& error) {
    return fail(fmt::format("自撮りのスレッドを作れません: {}", error.what()));
  }
}

// Matches only when both fragments appear; such an error is classed as NoSender rather than
// Failed.
bool is_no_sender_text(std::string_view text) {
  return text.find("sender が") != std::string_view::npos &&
         text.find("見つかりませんでした") != std::string_view::npos;
}

// No sender can appear, so switching the player's camera would only take it away from them for
// the time the search lasts: the selfie ends as a search that found nothing.
Result<CaptureOutput> capture_without_sender(const std::filesystem::path& folder,
                                             std::string_view base,
                                             const SelfieCaptureServices& services) {
  const std::string note = no_sender_found_text(kSenderSearchTime, {});
  log_line("[selfie] 自撮りなしで録画します: " + note);
  auto output = services.capture_window_clip(folder, base);
  if (!output) return output;
  output->selfie_note = note;
  output->selfie_start = SelfieStart::NoSender;
  return output;
}

}  // namespace

Result<CaptureOutput> capture_with_selfie(const std::filesystem::path& folder,
                                          std::string_view base, std::uint16_t osc_port,
                                          SelfieOption option,
                                          const SelfieCaptureServices& services) {
  // With no selfie nothing is sent over OSC and the selfie fields keep their defaults.
  if (option == SelfieOption::None) return services.capture_window_clip(folder, base);
  if (!services.sender_list_published()) return capture_without_sender(folder, base, services);

  std::error_code ec;
  // The folder must exist before the receiver starts writing its files into it.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  const std::filesystem::path selfie_video = folder / fmt::format("{}-selfie.mp4", base);
  const std::filesystem::path selfie_poster = folder / fmt::format("{}-selfie.jpg", base);
  // ready goes from receiver to capture; start goes from capture to receiver, and dropping
  // start_tx unsent tells the receiver no start will come.
  auto [ready_tx, ready_rx] = make_one_shot<SelfieReady>();
  auto [start_tx, start_rx] = make_one_shot<SelfieStartInstant>();
  SelfieJob job{.ready = std::move(ready_tx),
                .start = std::move(start_rx),
                .video_path = selfie_video,
                .poster_path = selfie_poster};
  const bool look_at_me = option == SelfieOption::LookAtMe;
  const auto send = [&](std::string_view address, OscArg arg) {
    return services.send_osc(osc_port, address, {arg});
  };

  std::optional<std::string> note;
  SelfieStart code = SelfieStart::NoProblem;
  // Each step stops at the first failed send; the flag is set right after Mode 2 succeeds, so a
  // later failure still gets the mode restored.
  const auto switch_on = [&]() -> Result<void> {
    if (auto sent = send("/usercamera/Mode", OscArg::Int{2}); !sent) return sent;
    camera_mode_switched.store(true);
    if (auto sent = send("/usercamera/Streaming", OscArg::Bool{true}); !sent) return sent;
    if (look_at_me) return send("/usercamera/LookAtMe", OscArg::Bool{true});
    return {};
  };

  std::optional<std::thread> selfie;  // only a receiver that reported ready
  auto outcome = std::make_shared<SelfieOutcome>();
  // OSC failure starts no thread; a thread that cannot be created leaves the job's channels
  // closed; otherwise the receiver gets ready_wait to answer.
  if (auto switched = switch_on(); !switched) {
    note = "OSC を送れませんでした: " + switched.error().full_text();
    code = SelfieStart::OscFailed;
  } else if (auto thread = start_selfie_thread(services.record_selfie, std::move(job), outcome);
             !thread) {
    note = thread.error().full_text();
    code = SelfieStart::Failed;
  } else {
    OneShotReceiver<SelfieReady>::Status status{};
    // The channel waits in real time, whatever clock the clips count on.
    const auto ready =
        ready_rx.receive_until(std::chrono::steady_clock::now() + services.ready_wait, status);
    if (ready && !ready->error) {
      selfie = std::move(*thread);
    } else if (ready) {
      // The receiver has already reported its failure, so it is joined here before the main clip
      // starts.
      thread->join();
      note = *ready->error;
      code = is_no_sender_text(*note) ? SelfieStart::NoSender : SelfieStart::Failed;
    } else {
      note = "Spout の受信を始められませんでした（時間切れ）";
      code = SelfieStart::Failed;
      // A timed-out receiver may still be starting; joining it here would hold up the main clip,
      // so it is left to end and clean up later.
      clean_up_later(std::move(*thread), selfie_video, selfie_poster);
    }
  }
  if (note) log_line("[selfie] 自撮りなしで録画します: " + *note);

  // The instant comes from services.clock, the clock the receiver counts its frames on, and is
  // sent just before the main clip so both start together.
  if (selfie) start_tx.send(services.clock->steady_now());
  auto main_clip = services.capture_window_clip(folder, base);

  // Streaming and LookAtMe are turned off on every path, even when switch_on failed partway; only
  // a failed Streaming stop is logged.
  const auto stopped = send("/usercamera/Streaming", OscArg::Bool{false});
  if (look_at_me) (void)send("/usercamera/LookAtMe", OscArg::Bool{false});
  // exchange reads and clears the flag at once, so the mode is reset only once per switch.
  if (camera_mode_switched.exchange(false)) (void)send("/usercamera/Mode", OscArg::Int{0});
  if (!stopped) log_line("[osc] 停止の送信に失敗: " + stopped.error().full_text());

  std::optional<SelfiePaths> kept;
  if (selfie) {
    selfie->join();
    // Empty when record_selfie threw and the thread swallowed it; the triple dereference below
    // goes optional, then Result, then SelfiePaths.
    if (!*outcome) {
      note = "自撮りの録画が異常終了しました";
      code = SelfieStart::Failed;
    } else if (!**outcome) {
      note = (*outcome)->error().full_text();
      code = SelfieStart::Failed;
    } else {
      kept = ***outcome;
    }
  }

  // Only a failed main clip fails the call, and any selfie files go with it.
  if (!main_clip) {
    remove_files(selfie_video, selfie_poster);
    return fail(main_clip.error());
  }
  // Removing files that were never written is harmless, so every path without kept paths just
  // removes both.
  if (!kept) remove_files(selfie_video, selfie_poster);

  CaptureOutput output = std::move(*main_clip);
  if (kept) {
    output.selfie_video = kept->video;
    output.selfie_poster = kept->poster;
  }
  // Set on success too: code stays NoProblem and note stays empty when nothing went wrong.
  output.selfie_note = note;
  output.selfie_start = code;
  return output;
}

// ready_wait and clock keep their member defaults, 8000 ms and system_clock().
SelfieCaptureServices default_selfie_capture_services() {
  return {.send_osc = send_osc,
          .capture_window_clip = capture_window_clip,
          .record_selfie = [](SelfieJob job) { return record_selfie(std::move(job)); },
          .sender_list_published = sender_list_published};
}

Result<CaptureOutput> capture_with_selfie(const std::filesystem::path& folder,
                                          std::string_view base, std::uint16_t osc_port,
                                          SelfieOption option) {
  return capture_with_selfie(folder, base, osc_port, option, default_selfie_capture_services());
}

}  // namespace velquist
