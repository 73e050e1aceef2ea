/*
 * Checks the sleeping rules of the clock with the test FakeClock, which records each sleep instead
 * of waiting. The first test traces how sleep_until turns deadlines into recorded millisecond
 * sleeps. The second covers the Unix-millisecond start value, the manual mode in which a sleeper
 * blocks until advance moves time past its end, and stop_after, which ends a looping caller by
 * throwing StopLoop.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/fake_clock.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;

TEST(Clock, SleepUntilRoundsUpToWholeMillisecondsAndSkipsPastDeadlines) {
  test::FakeClock clock;
  const auto start = clock.steady_now();
  // 1500us rounds up to a 2ms sleep, which also moves the clock to start + 2ms.
  clock.sleep_until(start + 1500us);
  // The clock already stands at start + 2ms, so nothing is recorded; a deadline in the past below
  // is skipped the same way.
  clock.sleep_until(start + 2ms);
  clock.sleep_until(start - 5ms);
  // Only the 31ms still missing from start + 2ms is slept.
  clock.sleep_until(start + 33ms);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{2ms, 31ms}));
  EXPECT_EQ(clock.steady_now(), start + 33ms);
}

TEST(FakeClock, ManualSleepWaitsForAdvanceAndStopAfterEndsLoops) {
  test::FakeClock clock(1000);
  clock.sleep_for(std::chrono::milliseconds(250));
  // The clock starts at 1000 Unix ms, and the unmanual sleep moves it at once: 1000 + 250 = 1250.
  EXPECT_EQ(clock.now_unix_ms(), 1250u);

  clock.set_manual(true);
  std::thread sleeper([&] { clock.sleep_for(std::chrono::seconds(5)); });
  // Waits until the thread is inside its sleep, so the advances below count toward it.
  clock.wait_for_sleeper();
  clock.advance(std::chrono::seconds(4));
  // Only the second advance brings the total to the five seconds asked for, which releases the
  // sleeper: 1250 + 5000 = 6250.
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
  // Two sleeps pass and the third throws, so the loop body is entered three times.
  EXPECT_EQ(passes, 3);
}

}  // namespace
}  // namespace velquist
