#pragma once

// The two versions of settings.json and trial_queue.json that the save loop
// (programs/save_loop.cpp) writes in turn, so that a test can tell a whole file of either from
// a broken one. The second version is far longer, so that a write cut short shows.

#include <filesystem>
#include <string>
#include <vector>

#include "app/engine/state/settings.h"
#include "core/service/trial_queue.h"

namespace velquist::test {

inline Settings saved_settings_version(int version) {
  Settings settings = default_settings();
  settings.osc_port = static_cast<std::uint16_t>(9000 + version);
  settings.log_dir = version == 0 ? "/logs" : "/logs/" + std::string(64 * 1024, 'x');
  return settings;
}

inline std::vector<QueuedClip> saved_queue_version(int version, const std::filesystem::path& dir) {
  std::vector<QueuedClip> clips;
  const int count = version == 0 ? 2 : 400;
  for (int i = 0; i < count; ++i) {
    const std::string stem = "h" + std::to_string(i);
    clips.push_back({"2026-01-01", stem, SlotKind::Hourly, static_cast<std::uint64_t>(i),
                     dir / (stem + ".mp4"), dir / (stem + ".jpg"), std::nullopt, std::nullopt,
                     "wrld_" + stem, "World " + stem});
  }
  return clips;
}

}  // namespace velquist::test
