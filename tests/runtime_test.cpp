/*
 * Tests the task runtimes: a thread runtime keeps running after a task throws, run_guarded writes
 * the failing task's name and message to standard error, and the manual runtime holds spawned
 * tasks until run_all.
 */
#include "app/runtime/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "tests/support/manual_runtime.h"

namespace velquist {
namespace {

TEST(ThreadRuntime, ThrowingTaskDoesNotEndTheProcess) {
  ThreadRuntime runtime;
  std::promise<int> later;
  runtime.spawn("boom", [] { throw std::runtime_error("kaput"); });
  // This task can set the promise only if the exception from the task before it did not end the
  // process.
  runtime.spawn_blocking("after", [&] { later.set_value(7); });
  EXPECT_EQ(later.get_future().get(), 7);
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
    // Spawned while "a" runs, so it queues behind "b" and runs third; run_all counts it among the
    // three.
    runtime.spawn_blocking("c", [&] { order += "c"; });
  });
  runtime.spawn("b", [&] { order += "b"; });
  EXPECT_EQ(order, "");
  EXPECT_EQ(runtime.run_all(), 3);
  EXPECT_EQ(order, "abc");
}

}  // namespace
}  // namespace velquist
