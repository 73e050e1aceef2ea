#include "core/capture/selfie_receiver.h"

#include <fmt/format.h>

#include "core/diagnostics/diag_log.h"
#include "core/capture/poster_jpeg.h"
#include "core/capture/shared_frame_reader.h"
#include "core/capture/spout_senders.h"

namespace velquist {
namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(33);
constexpr int kFatalFailuresInARow = 30;
constexpr int kLoggedFailures = 3;
constexpr int kMinFrames = 5;

long long millis_since(Clock& clock, std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - from).count();
}

Result<SelfiePaths> record(SelfieJob& job, const SelfieReceiverEnv& env) {
  Clock& clock = *env.clock;
  const auto thread_start = clock.steady_now();

  auto sender = find_sender(clock, job.sender_search_time);
  if (!sender) return fail(sender.error());

  SharedFrameReader reader(sender->name);
  auto first = read_shared_frame(reader, std::nullopt);
  if (!first) return fail(first.error());
  const FrameSize size{first->width, first->height};
  log_line(fmt::format("[spout] 最初のフレーム: {}x{} ({} ms)", size.width, size.height,
                       millis_since(clock, thread_start)));

  if (auto poster = write_poster_jpeg(job.poster_path, first->pixels, size.width, size.height);
      !poster) {
    return fail(poster.error().context("ポスターを保存できません"));
  }
  auto encoder = env.open_encoder(job.video_path, size.width, size.height);
  if (!encoder) {
    return fail(fmt::format("エンコーダーを作れません: {}", encoder.error().full_text()));
  }

  job.ready.send(SelfieReady{});
  const auto start = job.start.receive();
  if (!start) return fail("録画の開始合図が来ませんでした");

  // Frames are sampled on a fixed grid from the loop's start, not waited for: a slow read is
  // followed by a quicker one.
  auto deadline = clock.steady_now();
  int frames = 0;
  int failures = 0;
  int failures_in_a_row = 0;
  SharedFrame last = std::move(*first);
  while (clock.steady_now() - *start < job.recording_duration) {
    clock.sleep_until(deadline);
    deadline += kFramePeriod;

    if (auto frame = read_shared_frame(reader, size)) {
      last = std::move(*frame);
      failures_in_a_row = 0;
    } else {
      ++failures;
      if (failures <= kLoggedFailures) {
        log_line("[spout] フレーム取得に失敗（直前のフレームを使います）: " +
                 frame.error().full_text());
      }
      if (failures_in_a_row == kFatalFailuresInARow - 1) {
        return fail("Spout のフレームが取れなくなりました: " + frame.error().full_text());
      }
      ++failures_in_a_row;
    }

    // The first frame is the picture from the start instant on, however late this thread got
    // to read it (a busy machine can keep it waiting for a good part of a second): the clip then
    // covers the whole recording time from the start instant, not only what was left of it.
    const auto elapsed =
        frames == 0 ? std::chrono::steady_clock::duration::zero() : clock.steady_now() - *start;
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    if (auto written = (*encoder)->write_bottom_up(last.pixels, timestamp); !written) {
      return fail(fmt::format("フレームを書き込めません: {}", written.error().full_text()));
    }
    ++frames;
  }

  if (auto finished = (*encoder)->finish(); !finished) {
    return fail(fmt::format("エンコードの終了に失敗: {}", finished.error().full_text()));
  }
  log_line(fmt::format("[spout] 完了: {} フレーム（取得失敗 {} 回）", frames, failures));
  if (frames < kMinFrames) {
    return fail(fmt::format("自撮りのフレーム数が少なすぎます（{}）", frames));
  }
  return SelfiePaths{job.video_path, job.poster_path};
}

}  // namespace

Result<SelfiePaths> record_selfie(SelfieJob job, const SelfieReceiverEnv& env) {
  auto result = record(job, env);
  // After ready the caller no longer listens, and the one-shot channel drops this quietly.
  if (!result) job.ready.send(SelfieReady{result.error().full_text()});
  return result;
}

}  // namespace velquist
