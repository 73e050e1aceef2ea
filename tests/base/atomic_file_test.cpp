#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/file_text.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What can stand at the temporary name when a save begins. None may hold the save (the engine
// lock is held across it) or take the new bytes.
TEST(AtomicFile, WhateverStandsAtTheTemporaryNameGivesWay) {
  const fs::path outside = test::make_temp_dir("outside") / "mine.txt";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to another file", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a crashed save's rest", [](const fs::path& p) { write_text(p, "{\"half"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(outside, "mine");
    const fs::path target = test::make_temp_dir("save") / "settings.json";
    write_text(target, "old");
    c.plant(fs::path(target).replace_extension("json.tmp"));

    const auto saved = write_file_atomically(target, "new");
    ASSERT_TRUE(saved) << saved.error().full_text();
    EXPECT_EQ(read_file_text(target).value_or(""), "new");
    EXPECT_EQ(read_file_text(outside).value_or(""), "mine");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(target).replace_extension("json.tmp"))));
  }
}

// A full disk fails the save with the reason, keeps the old file whole and leaves no part of
// the new one taking room; the next save once there is room goes through.
TEST(AtomicFile, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
  test::SmallTmpfs disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no private tmpfs can be mounted here: " << disk.failure();
  const fs::path target = disk.path() / "roaming" / "trial_queue.json";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  disk.fill();

  const auto saved = write_file_atomically(target, std::string(64 * 1024, 'n'));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().full_text().ends_with("No space left on device"))
      << saved.error().full_text();
  EXPECT_EQ(read_file_text(target).value_or(""), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  disk.make_room();
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(read_file_text(target).value_or(""), "new");
}

}  // namespace
}  // namespace velquist
