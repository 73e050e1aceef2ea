// The page's commands about the capture in hand and the last posted clip.
#include "app/shell/commands/capture_commands.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "app/engine/posting/clip_fate.h"
#include "app/engine/posting/post_ready_clip.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/schedule/service_time.h"
#include "app/engine/state/engine_ops.h"
#include "app/shell/commands/command_handlers.h"
#include "base/messages.h"
#include "core/service/clock_offset.h"

namespace velquist {

namespace {

// A kept clip is handed to the page only up to this size: the read blocks the GTK thread.
constexpr std::uintmax_t kLastClipLimit = 12 * 1024 * 1024;

std::optional<CapturedClip> ready_clip(const CaptureState& capture) {
  if (const auto* ready = std::get_if<CaptureState::Ready>(&capture.value)) return ready->clip;
  return std::nullopt;
}

std::string clip_read_error(const std::string& reason) {
  return format_message(MessageId{53}, {reason});
}

// At most the limit plus one byte, so a file that grew after its size was read is still
// refused instead of read whole.
Result<std::string> read_bounded(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(clip_read_error(std::error_code(errno, std::generic_category()).message()));
  std::string bytes(kLastClipLimit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    return fail(clip_read_error(std::error_code(errno, std::generic_category()).message()));
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

Result<CommandOutput> cancel_capture_command(const EnginePtr& engine) {
  std::optional<CapturedClip> clip;
  {
    EngineLock state = engine->lock_state();
    if (auto refused = refused_while_posting(*state)) return fail(std::move(*refused));
    clip = ready_clip(state->capture);
    state->capture.value = CaptureState::Idle{};
    state->preview.reset();
  }
  if (clip) delete_clip_files(*engine, *clip);
  emit_status(*engine);
  return CommandOutput{json_null()};
}

void settle_retaken_capture(EngineState& state, const CapturedClip& taken,
                            std::uint64_t service_now) {
  if (ready_clip(state.capture) != taken) return;
  const CaptureTarget& target = taken.target;
  const std::string& day = state.of_account.moment ? state.of_account.moment->day : target.day;
  const bool open = target.deadline ? service_now < *target.deadline : day == target.day;
  if (open) {
    state.capture.value = CaptureState::Armed{target};
  } else {
    state.capture.value = CaptureState::Idle{};
  }
  state.preview.reset();
}

Result<CommandOutput> retake_capture_command(const EnginePtr& engine) {
  std::optional<CapturedClip> clip;
  {
    EngineLock state = engine->lock_state();
    if (auto refused = refused_while_posting(*state)) return fail(std::move(*refused));
    clip = ready_clip(state->capture);
  }
  if (!clip) return CommandOutput{json_null()};
  delete_clip_files(*engine, *clip);
  {
    EngineLock state = engine->lock_state();
    settle_retaken_capture(
        *state, *clip,
        apply_clock_offset(now_unix_ms(*engine), median_offset(state->of_server.clock_samples)));
  }
  emit_status(*engine);
  return CommandOutput{json_null()};
}

Result<CommandOutput> get_last_clip_command(const EnginePtr& engine, const std::string& part) {
  const char* name = nullptr;
  if (part == "screen") {
    name = "last.mp4";
  } else if (part == "selfie") {
    name = "last-selfie.mp4";
  } else {
    return fail(format_message(MessageId{51}));
  }
  // A clip kept without its selfie has no selfie to view, as a missing clip has none; the
  // system's "not found" would tell the page nothing it can act on.
  const std::optional<LastClip> last_clip = engine->lock_state()->of_account.last_clip;
  if (!last_clip || (part == "selfie" && !last_clip->has_selfie)) {
    return fail(format_message(MessageId{52}));
  }
  const std::filesystem::path path = engine->paths().clips_dir / "last" / name;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(clip_read_error(ec.message()));
  if (size > kLastClipLimit) return fail(clip_read_error("動画が大きすぎます"));
  auto bytes = read_bounded(path);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kLastClipLimit) return fail(clip_read_error("動画が大きすぎます"));
  return CommandOutput{RawBytes{std::move(*bytes)}};
}

Result<CommandOutput> post_staged_command(const EnginePtr& engine) {
  post_ready_clip(*engine);
  return CommandOutput{json_null()};
}

}  // namespace velquist
