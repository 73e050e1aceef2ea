/*
 * Exercises the clip file helpers on real temporary folders. copy_into_folder puts a copy of a
 * capture into a queue folder under a prefixed single-component name and leaves the source where
 * it is. move_file replaces its destination and removes the source. remove_last_folder clears only
 * the tool's own files from a last folder, and remove_file_owned deletes one regular file. A
 * scratch folder under /dev/shm, when it lies on another device, makes renames fail with EXDEV, so
 * the copying path of both calls runs.
 */
#include "core/media/clip_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_home.h"
#include "base/file_text.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// Binary and truncating, so the file holds exactly these bytes with nothing left over from an
// earlier write.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // Directory order is unspecified, so the names are sorted before they are compared with vector
  // literals.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder on another file system than the temporary home, so a rename gives EXDEV.
class OtherVolumeDir {
 public:
  OtherVolumeDir() {
    std::string pattern = "/dev/shm/velquist-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which is why the string is mutable; on failure path_
    // stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherVolumeDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Empty when no such folder exists here.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // Both stat calls must succeed, and if either one fails the result is false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(CopyIntoFolder, CopiesCreatingTheFolderAndReplacingAFileAndKeepsTheSource) {
  const auto dir = test::make_temp_dir("move");
  const auto folder = dir / "trial" / "queue";
  write_text(dir / "clip-1.mp4", "new");
  fs::create_directories(folder);
  write_text(folder / "2024-05-01-h21-clip-1.mp4", "old");

  // The new name is the prefix, a dash and the source file name, and an existing file of that name
  // is overwritten, as the "old" contents show.
  const auto moved = copy_into_folder(folder, dir / "clip-1.mp4", "2024-05-01-h21");
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(*moved, folder / "2024-05-01-h21-clip-1.mp4");
  EXPECT_EQ(read_file_text(*moved).value_or(""), "new");
  EXPECT_EQ(read_file_text(dir / "clip-1.mp4").value_or(""), "new");
  // The copy outlives the source: the caller removes the source once the copy is recorded.
  fs::remove(dir / "clip-1.mp4");
  EXPECT_EQ(read_file_text(*moved).value_or(""), "new");

  write_text(dir / "\xFF\xFE.mp4", "odd");
  const auto unnamed = copy_into_folder(folder, dir / "\xFF\xFE.mp4", "d-s");
  ASSERT_TRUE(unnamed);
  // A source name that is not valid UTF-8 is not carried over; the fixed name part "file" follows
  // the prefix instead.
  EXPECT_EQ(*unnamed, folder / "d-s-file");
}

// Each prefix ends up inside a single file name. '/', '\\', NUL and control characters including
// 0x7F become '_', other text is kept, and '.' or '..' survive only as the start of names like
// '..-c.mp4'. As a result, nothing is written outside queue.
TEST(CopyIntoFolder, HostileDayAndSlotTextsStayInsideTheFolder) {
  const struct {
    std::string prefix;
    std::string name;
  } cases[] = {
      {"../../escape", ".._.._escape-c.mp4"},
      {"/etc/cron.d", "_etc_cron.d-c.mp4"},
      {"..", "..-c.mp4"},
      {".", ".-c.mp4"},
      {"a\\..\\b", "a_.._b-c.mp4"},
      {std::string("x\0y", 3), "x_y-c.mp4"},
      {"\n\t\x7F", "___-c.mp4"},
      {"2024-05-01-ナイト", "2024-05-01-ナイト-c.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = test::make_temp_dir("move");
    const auto folder = dir / "sub" / "queue";
    write_text(dir / "c.mp4", "clip");
    const auto moved = copy_into_folder(folder, dir / "c.mp4", c.prefix);
    ASSERT_TRUE(moved) << moved.error().full_text();
    EXPECT_EQ(*moved, folder / c.name);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{c.name});
    // The source stays next to the new sub folder, and nothing else is created in dir or in sub.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"c.mp4", "sub"}));
    EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{"queue"});
  }
}

TEST(CopyIntoFolder, FailuresCarryTheRightText) {
  const auto dir = test::make_temp_dir("move");
  const auto missing = copy_into_folder(dir / "q", dir / "gone.mp4", "d-s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().full_text(),
      "ファイルを移せませんでした: " + (dir / "gone.mp4").string() + ": No such file or directory");
  write_text(dir / "blocker", "");
  write_text(dir / "c.mp4", "");
  const auto no_folder = copy_into_folder(dir / "blocker" / "q", dir / "c.mp4", "d-s");
  ASSERT_FALSE(no_folder);
  // The queue folder cannot be created under a regular file, and that failure carries only the
  // system text, with no lead-in or path.
  EXPECT_EQ(no_folder.error().full_text(), "Not a directory");
}

TEST(ClipFileMoves, AcrossFileSystemsCopy) {
  const OtherVolumeDir other;
  const auto home = test::make_temp_dir("move");
  // Skips where /dev/shm is unavailable or shares a device with the temporary home, since a rename
  // would then succeed and the copy path would not run.
  if (other.path().empty() || same_device(other.path(), home)) {
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  }
  write_text(other.path() / "clip.mp4", "video");
  const auto moved = copy_into_folder(home / "queue", other.path() / "clip.mp4", "d-s");
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(*moved, home / "queue" / "d-s-clip.mp4");
  EXPECT_EQ(read_file_text(*moved).value_or(""), "video");
  EXPECT_TRUE(fs::exists(other.path() / "clip.mp4"));

  write_text(other.path() / "poster.jpg", "poster");
  write_text(home / "last.jpg", "older");
  ASSERT_TRUE(move_file(other.path() / "poster.jpg", home / "last.jpg"));
  EXPECT_EQ(read_file_text(home / "last.jpg").value_or(""), "poster");
  // Unlike copy_into_folder, move_file removes its source across devices, and it replaces the
  // existing destination.
  EXPECT_FALSE(fs::exists(other.path() / "poster.jpg"));
}

TEST(MoveFile, ReplacesTheDestinationAndReportsOnlyTheCopyError) {
  const auto dir = test::make_temp_dir("move");
  write_text(dir / "a", "A");
  write_text(dir / "b", "B");
  ASSERT_TRUE(move_file(dir / "a", dir / "b"));
  EXPECT_EQ(read_file_text(dir / "b").value_or(""), "A");
  EXPECT_FALSE(fs::exists(dir / "a"));

  const auto missing = move_file(dir / "a", dir / "c");
  ASSERT_FALSE(missing);
  // A failed move reports only the system error text, with no path or lead-in.
  EXPECT_EQ(missing.error().full_text(), "No such file or directory");
}

TEST(RemoveLastFolder, RemovesOnlyTheToolsFilesAndNeverFails) {
  const auto dir = test::make_temp_dir("clips");
  // Neither a folder without "last" nor a missing folder is an error.
  remove_last_folder(dir);  // no "last": nothing happens
  remove_last_folder(dir / "missing");

  fs::create_directories(dir / "last");
  write_text(dir / "last" / "last.mp4", "x");
  write_text(dir / "last" / "last-selfie.mp4", "x");
  write_text(dir / "keep.mp4", "x");
  fs::create_directories(dir / "elsewhere");
  write_text(dir / "elsewhere" / "kept", "x");
  write_text(dir / "elsewhere" / "last.mp4", "x");
  remove_last_folder(dir);
  // The tool's names inside last are removed and then the emptied folder itself; keep.mp4 and
  // elsewhere/last.mp4 outside it remain.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"elsewhere", "keep.mp4"}));

  // Whatever else is in it is not the tool's: it stays, and so does the folder.
  fs::create_directories(dir / "last" / "deep");
  write_text(dir / "last" / "last.mp4", "x");
  write_text(dir / "last" / "deep" / "mine.mp4", "x");
  remove_last_folder(dir);
  // last.mp4 is still removed even though the folder stays.
  EXPECT_EQ(names_in(dir / "last"), (std::vector<std::string>{"deep"}));
  fs::remove_all(dir / "last");

  fs::create_directory_symlink(dir / "elsewhere", dir / "last");
  remove_last_folder(dir);
  // A symlinked last is removed as a link only, and the folder it points at is not entered, so
  // even its last.mp4 survives.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "last")));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "kept"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "last.mp4"));
}

TEST(ClipFileNames, OnlyTheCapturesOwnNamesAreTheTools) {
  // The stem is "clip-" followed by the number zero-padded to 13 digits.
  EXPECT_EQ(clip_file_stem(1765800000123), "clip-1765800000123");
  // A clock set far back still gives the 13 digits the clean-up looks for.
  EXPECT_EQ(clip_file_stem(42), "clip-0000000000042");
  EXPECT_TRUE(is_clip_file_name(clip_file_stem(42) + ".mp4"));
  for (const char* name : {"clip-1765800000123.mp4", "clip-1765800000123.jpg",
                           "clip-0000000000000-selfie.mp4", "clip-9999999999999-selfie.jpg"}) {
    EXPECT_TRUE(is_clip_file_name(name)) << name;
    // A queued name is a prefix and a dash in front of a clip name, so a bare clip name is not
    // queued.
    EXPECT_TRUE(is_queued_clip_file_name(std::string("2026-01-01-h13-") + name)) << name;
    EXPECT_FALSE(is_queued_clip_file_name(name)) << name;  // no prefix
  }
  for (const char* name :
       {"clip-.mp4", "clip-1", "clip-1.mp4", "clip-2023.jpg", "clip-1-selfie.mp4",
        "clip-176580000012.mp4", "clip-17658000001234.mp4", "clip-1765800000123.mp4.bak",
        "clip-1765800000123x.mp4", "Clip-1765800000123.mp4", "clip-1765800000123-selfie.png",
        "xclip-1765800000123.mp4", "clip--1765800000123.mp4", "clip-1765800000123.MP4", ""}) {
    // Rejected here are other digit counts, other letter case, other extensions, extra text before
    // or after, a doubled dash and the empty string; adding a prefix rescues none of them.
    EXPECT_FALSE(is_clip_file_name(name)) << name;
    EXPECT_FALSE(is_queued_clip_file_name(std::string("d-s-") + name)) << name;
  }
}

TEST(RemoveFileOwned, DeletesOneFileOrReportsWhy) {
  const auto dir = test::make_temp_dir("clips");
  write_text(dir / "old.mp4", "x");
  EXPECT_TRUE(remove_file_owned(dir / "old.mp4"));
  EXPECT_FALSE(fs::exists(dir / "old.mp4"));

  const auto missing = remove_file_owned(dir / "old.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "No such file or directory");
  fs::create_directory(dir / "folder");
  // A directory is refused and left in place.
  EXPECT_FALSE(remove_file_owned(dir / "folder"));
  EXPECT_TRUE(fs::exists(dir / "folder"));
}

}  // namespace
}  // namespace velquist
