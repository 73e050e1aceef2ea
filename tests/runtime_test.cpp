#include "app/runtime/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_runtime.h"

namespace velquist {
namespace {

TEST(ThreadRuntime, ThrowingTaskDoesNotEndTheProcess) {
  ThreadRuntime runtime;
  std::promise<int> later;
  runtime.spawn("boom", [] { throw std::runtime_error("kaput"); });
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
    runtime.spawn_blocking("c", [&] { order += "c"; });
  });
  runtime.spawn("b", [&] { order += "b"; });
  EXPECT_EQ(order, "");
  EXPECT_EQ(runtime.run_all(), 3);
  EXPECT_EQ(order, "abc");
}

TEST(FakeClock, ManualSleepWaitsForAdvanceAndStopAfterEndsLoops) {
  test::FakeClock clock(1000);
  clock.sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(clock.now_unix_ms(), 1250u);

  clock.set_manual(true);
  std::thread sleeper([&] { clock.sleep_for(std::chrono::seconds(5)); });
  clock.wait_for_sleeper();
  clock.advance(std::chrono::seconds(4));
  clock.advance(std::chrono::seconds(1));
  sleeper.join();
  EXPECT_EQ(clock.now_unix_ms(), 6250u);

  clock.set_manual(false);
  clock.stop_after(2);
  int passes = 0;
  EXPECT_THROW(
      while (true) {
        ++passes;
        clock.sleep_for(std::chrono::seconds(60));
      },
      test::StopLoop);
  EXPECT_EQ(passes, 3);
}

}  // namespace
}  // namespace velquist
