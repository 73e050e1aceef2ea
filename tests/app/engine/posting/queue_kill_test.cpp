// A guest clip being queued when SIGKILL comes at a random moment is either queued with all
// its files or still where it was: never named by the queue without its files, never gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "base/file_text.h"
#include "core/media/clip_files.h"
#include "core/service/trial_queue.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 40;

// n of a name "clip-<n>..." or "<day>-s<n>-clip-<n>...", 0 for any other name.
std::uint64_t clip_number(const std::string& name) {
  const std::size_t at = name.rfind("clip-");
  if (at == std::string::npos) return 0;
  return std::strtoull(name.c_str() + at + 5, nullptr, 10);
}

TEST(QueueKill, AKilledQueueingLeavesTheClipQueuedOrWhereItWas) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> queued(1, 2);
  std::uniform_int_distribution<int> pause_us(0, 15'000);  // about one clip's queueing

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path root = test::make_temp_dir("queue_kill");
    test::ChildProcess looper(
        {VELQUIST_BINARY_DIR "/tests/support/programs/queue_loop", root.string()});
    ASSERT_TRUE(looper.running());
    for (int n = queued(random); n > 0; --n) ASSERT_EQ(looper.read_line(30s), "queued");
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    looper.kill(SIGKILL);

    const auto text = read_file_text(root / "trial_queue.json");
    ASSERT_TRUE(text) << text.error().full_text();
    const auto queue = read_trial_queue(*text);
    ASSERT_TRUE(queue) << queue.error().full_text();
    std::set<std::uint64_t> in_queue;
    for (const QueuedClip& clip : queue->clips) {
      EXPECT_TRUE(fs::is_regular_file(clip.video)) << clip.video;
      EXPECT_TRUE(fs::is_regular_file(clip.poster)) << clip.poster;
      in_queue.insert(clip_number(clip.video.filename()));
    }
    std::uint64_t newest = 0;
    std::set<std::uint64_t> copied;
    for (const auto& entry : fs::directory_iterator(root / "trial_queue")) {
      copied.insert(clip_number(entry.path().filename()));
    }
    for (const auto& entry : fs::directory_iterator(root / "clips")) {
      newest = std::max(newest, clip_number(entry.path().filename()));
    }
    if (!copied.empty()) newest = std::max(newest, *copied.rbegin());
    for (std::uint64_t n = 1; n <= newest; ++n) {
      const fs::path stem = root / "clips" / clip_file_stem(n);
      const bool where_it_was =
          fs::exists(stem.string() + ".mp4") && fs::exists(stem.string() + ".jpg");
      // The newest clip may have been cut short while it was being made, before any queueing.
      const bool still_being_made = n == newest && !copied.contains(n);
      EXPECT_TRUE(in_queue.contains(n) || where_it_was || still_being_made) << "clip " << n;
    }
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace velquist
