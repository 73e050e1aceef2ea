// A save of settings.json or trial_queue.json cut short by SIGKILL at a random moment leaves
// the old file or the new one, whole: never a half-written file the next start would reject.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "app/engine/state/settings_file.h"
#include "base/file_text.h"
#include "core/service/trial_queue.h"
#include "tests/support/child_process.h"
#include "tests/support/saved_versions.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 250;

// Whether the text is one of the two versions the loop saves, whole.
bool is_saved_settings(const std::string& text) {
  const auto settings = read_settings(text);
  return settings && (*settings == test::saved_settings_version(0) ||
                      *settings == test::saved_settings_version(1));
}

bool is_saved_queue(const std::string& text, const fs::path& dir) {
  const auto queue = read_trial_queue(text);
  return queue && (queue->clips == test::saved_queue_version(0, dir) ||
                   queue->clips == test::saved_queue_version(1, dir));
}

TEST(SaveKill, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
  const fs::path root = test::make_temp_dir("saves");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The kill comes a few saves in, so that it can hit the long version as well as the short
  // one, at a random moment of the save under way.
  std::uniform_int_distribution<int> saves(1, 2);
  std::uniform_int_distribution<int> pause_us(0, 40'000);  // about one round of saves

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::ChildProcess saver(
        {VELQUIST_BINARY_DIR "/tests/support/programs/save_loop", root.string()});
    ASSERT_TRUE(saver.running());
    for (int n = saves(random); n > 0; --n) ASSERT_EQ(saver.read_line(30s), "saved");
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    saver.kill(SIGKILL);

    const auto settings = read_file_text(root / "settings.json");
    ASSERT_TRUE(settings) << settings.error().full_text();
    ASSERT_TRUE(is_saved_settings(*settings)) << settings->substr(0, 200);
    const auto queue = read_file_text(root / "trial_queue.json");
    ASSERT_TRUE(queue) << queue.error().full_text();
    ASSERT_TRUE(is_saved_queue(*queue, root / "trial_queue")) << queue->substr(0, 200);
  }
}

}  // namespace
}  // namespace velquist
