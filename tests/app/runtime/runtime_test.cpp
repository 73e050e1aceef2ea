/*
 * Tests for the task runtimes. ThreadRuntime must contain tasks that throw or cannot get a thread,
 * run_guarded must report the task name and message, and the test ManualRuntime must defer tasks
 * until run_all.
 */
#include "app/runtime/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>

#include "tests/support/manual_runtime.h"

namespace velquist {
namespace {

TEST(ThreadRuntime, ThrowingTaskDoesNotEndTheProcess) {
  ThreadRuntime runtime;
  std::promise<int> later;
  runtime.spawn("boom", [] { throw std::runtime_error("kaput"); });
  // The blocking task only runs and sets the value if the earlier throw did not bring down the
  // runtime or the process.
  runtime.spawn_blocking("after", [&] { later.set_value(7); });
  EXPECT_EQ(later.get_future().get(), 7);
}

// Leaves no room in the address space for another thread's stack, spawns, and exits cleanly
// when the spawn returned.
void spawn_without_room_for_a_thread() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // The address-space limit is the current size plus 1 MiB, which leaves too little room for a new
  // thread's stack.
  const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (1 << 20);
  const rlimit limit{room, room};
  ::setrlimit(RLIMIT_AS, &limit);
  ThreadRuntime runtime;
  for (int i = 0; i < 3; ++i) runtime.spawn("starved", [] {});
  // _Exit skips destructors and atexit handlers, so exit code 0 shows only that each spawn
  // returned instead of throwing or aborting.
  std::_Exit(0);
}

// The lack lasts for every task tried meanwhile: it is said once, not once per task.
TEST(ThreadRuntime, ATaskWithoutAThreadIsLoggedOnceNotThrown) {
  // The threadsafe style runs the death test in a freshly started child, which keeps the rlimit
  // out of the test process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(spawn_without_room_for_a_thread(), testing::ExitedWithCode(0),
              testing::AllOf(testing::ContainsRegex("タスク starved を開始できませんでした"),
                             testing::Not(testing::ContainsRegex(
                                 "開始できませんでした.*開始できませんでした"))));
}

TEST(RunGuarded, ReportsTheTaskNameAndMessage) {
  testing::internal::CaptureStderr();
  run_guarded("tick", [] { throw std::runtime_error("kaput"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "タスク tick が例外で終了しました: kaput\n");
}

TEST(ManualRuntime, RunsNestedSpawnsInOrder) {
  test::ManualRuntime runtime;
  std::string order;
  runtime.spawn("a", [&] {
    order += "a";
    runtime.spawn_blocking("c", [&] { order += "c"; });
  });
  runtime.spawn("b", [&] { order += "b"; });
  EXPECT_EQ(order, "");
  // run_all returns the number of tasks it ran. Nested spawns are queued after those already
  // waiting, which gives "abc".
  EXPECT_EQ(runtime.run_all(), 3);
  EXPECT_EQ(order, "abc");
}

}  // namespace
}  // namespace velquist
