#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "core/capture/capture_state.h"

namespace velquist {

// "VRChat のウィンドウが見つかりません: {lookup error}".
Error window_not_found_error(const Error& lookup_error);

// Records the main clip of a capture: finds the top-level window titled exactly "VRChat",
// measures its client area inside the captured picture and records it on this thread to
// "{base}.mp4" with the poster "{base}.jpg" in `folder` (created when missing). The result has
// no selfie. Blocks for about 3 seconds.
Result<CaptureOutput> capture_window_clip(const std::filesystem::path& folder,
                                          std::string_view base);

// The outcome of a recording run into `video` and `poster`: the clip when the run succeeded and
// left a non-empty video; otherwise both files are removed and the matching "録画に失敗しました"
// error is returned.
Result<CaptureOutput> window_clip_outcome(const Result<void>& run,
                                          const std::filesystem::path& video,
                                          const std::filesystem::path& poster);

}  // namespace velquist
