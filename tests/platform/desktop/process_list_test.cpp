#include "platform/desktop/process_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using testing::UnorderedElementsAre;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RunningProcessNames, CommAndTheBaseNameOfTheFirstArgument) {
  const fs::path proc = test::make_temp_dir("proc");
  write(proc / "1" / "comm", "systemd\n");
  write(proc / "1" / "cmdline", std::string("/sbin/init\0splash\0", 18));
  write(proc / "42" / "comm", "VRChat.exe\n");
  write(proc / "42" / "cmdline", std::string("C:\\Program Files\\VRChat\\VRChat.exe\0-screen\0", 44));
  write(proc / "43" / "comm", "wine64-preload\n");
  write(proc / "43" / "cmdline", std::string("Z:\\games/vr/VRChat.exe\0", 23));
  write(proc / "77" / "comm", "kworker/0:1\n");  // kernel threads have no command line
  write(proc / "77" / "cmdline", "");
  write(proc / "self" / "comm", "not a pid\n");
  write(proc / "99" / "cmdline", "gone/mid-read");  // its comm vanished meanwhile

  EXPECT_THAT(running_process_names(proc),
              UnorderedElementsAre("systemd", "init", "VRChat.exe", "VRChat.exe",
                                   "wine64-preload", "VRChat.exe", "kworker/0:1", "mid-read"));
}

// Scan after scan, a command line is read again only where it can have changed to VRChat's:
// after an exec (a new short name), a new process, and under Wine's names.
TEST(ProcessNameScan, RereadsACommandLineOnlyWhereItCanHaveChanged) {
  const fs::path proc = test::make_temp_dir("proc");
  write(proc / "10" / "comm", "bash\n");
  write(proc / "10" / "cmdline", std::string("/bin/bash\0-c\0", 13));
  write(proc / "20" / "comm", "wine64-preload\n");
  write(proc / "20" / "cmdline", std::string("/usr/bin/wine64-preloader\0wine64\0", 33));
  write(proc / "30" / "comm", "sleep\n");
  write(proc / "30" / "cmdline", std::string("sleep\0", 6));
  write(proc / "40" / "comm", "cat\n");
  write(proc / "40" / "cmdline", std::string("cat\0", 4));
  ProcessNameScan scan(proc);
  EXPECT_THAT(scan.names(), UnorderedElementsAre("bash", "bash", "wine64-preload",
                                                 "wine64-preloader", "sleep", "sleep", "cat",
                                                 "cat"));

  write(proc / "10" / "comm", "sleep\n");  // exec -a 'Z:\VRChat.exe' sleep
  write(proc / "10" / "cmdline", std::string("Z:\\VRChat.exe\0", 14));
  write(proc / "20" / "cmdline", std::string("C:\\VRChat\\VRChat.exe\0", 21));  // Wine's rewrite
  write(proc / "30" / "cmdline", std::string("unread\0", 7));  // same name: not read again
  fs::remove_all(proc / "40");
  write(proc / "50" / "comm", "VRChat.exe\n");
  write(proc / "50" / "cmdline", std::string("C:\\VRChat.exe\0", 14));
  EXPECT_THAT(scan.names(),
              UnorderedElementsAre("sleep", "VRChat.exe", "wine64-preload", "VRChat.exe", "sleep",
                                   "sleep", "VRChat.exe", "VRChat.exe"));
}

// A kernel thread never runs a program: its entry is not read again while it stays the same,
// and a new entry under its number (the number used again) is another process, read in full.
// A program without a command line for a moment (while it starts another) is read each time.
TEST(ProcessNameScan, AKernelThreadIsReadOnceWhileItsEntryStays) {
  const fs::path proc = test::make_temp_dir("proc");
  write(proc / "77" / "comm", "kworker/0:1\n");
  write(proc / "77" / "cmdline", "");
  write(proc / "77" / "stat", "77 (kworker/0:1) I 2 0 0 0 -1 69238880 0 0 0 0 0 0\n");
  write(proc / "88" / "comm", "bash\n");
  write(proc / "88" / "cmdline", "");
  write(proc / "88" / "stat", "88 (a) b) R 1 88 88 0 -1 4194560 0 0 0 0 0 0\n");
  ProcessNameScan scan(proc);
  EXPECT_THAT(scan.names(), UnorderedElementsAre("kworker/0:1", "bash"));
  write(proc / "77" / "comm", "unread\n");
  write(proc / "88" / "comm", "sleep\n");
  write(proc / "88" / "cmdline", std::string("Z:\\VRChat.exe\0", 14));
  EXPECT_THAT(scan.names(), UnorderedElementsAre("kworker/0:1", "sleep", "VRChat.exe"));

  write(proc / "77.next" / "comm", "VRChat.exe\n");
  write(proc / "77.next" / "cmdline", std::string("C:\\VRChat.exe\0", 14));
  fs::remove_all(proc / "77");
  fs::rename(proc / "77.next", proc / "77");
  EXPECT_THAT(scan.names(), UnorderedElementsAre("VRChat.exe", "VRChat.exe", "sleep", "VRChat.exe"));
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::ranges::distance(fs::directory_iterator("/proc/self/fd")));
}

// One scan follows a real process through an exec, its short name read through the
// descriptor kept for it, and gives the descriptor back once the process has ended.
TEST(ProcessNameScan, FollowsARealProcessThroughAnExecAndLetsGoOfItAfter) {
  const std::size_t descriptors = open_descriptors();
  test::ChildProcess child(
      {"/bin/bash", "-c", "read -r _; exec -a 'Z:\\Games\\VRChat.exe' sleep 60"});
  ASSERT_TRUE(child.running());
  // Only the child's own entry: see the test below.
  ProcessNameScan scan(fs::path("/proc") / std::to_string(child.pid()) / "task");
  const auto scan_until = [&](const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    for (int i = 0; i < 500 && (names = scan.names()) != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return names;
  };
  // A scan may meet the child while it starts bash, its command line empty for a moment: the
  // line is read again until it is there.
  EXPECT_EQ(scan_until({"bash", "bash"}), (std::vector<std::string>{"bash", "bash"}));
  const std::size_t kept = open_descriptors();
  EXPECT_GT(kept, descriptors);
  ASSERT_TRUE(child.write_line("go"));
  EXPECT_EQ(scan_until({"sleep", "VRChat.exe"}), (std::vector<std::string>{"sleep", "VRChat.exe"}));
  EXPECT_EQ(open_descriptors(), kept);
  child.kill();
  EXPECT_TRUE(scan.names().empty());
  EXPECT_EQ(open_descriptors(), descriptors + 2);  // the child's two pipes
}

TEST(RunningProcessNames, SeesAWindowsPathInARealProcessFirstArgument) {
  test::ChildProcess child({"/bin/bash", "-c", "exec -a 'Z:\\Games\\VRChat.exe' sleep 60"});
  ASSERT_TRUE(child.running());
  // Only the child's own entry: its threads' folder holds one entry per thread (a single one
  // here) with the same comm and cmdline files, so a real VRChat running on the machine does
  // not count.
  const fs::path own_entry = fs::path("/proc") / std::to_string(child.pid()) / "task";
  const auto has_vrchat = [&] {
    const std::vector<std::string> names = running_process_names(own_entry);
    return std::ranges::find(names, "VRChat.exe") != names.end();
  };
  // The child replaces its image right after it starts.
  bool found = false;
  for (int i = 0; i < 500 && !(found = has_vrchat()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found);
  child.kill();
  EXPECT_FALSE(has_vrchat());
}

}  // namespace
}  // namespace velquist
