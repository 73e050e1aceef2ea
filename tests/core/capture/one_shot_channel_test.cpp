/*
 * Tests the one-shot channel: a sender and receiver pair that carries at most one message. The
 * tests check that a second send is refused and that dropping the sender wakes a waiting receiver
 * with Closed. They also check that a deadline yields TimedOut without ending the channel, and
 * that sending after the receiver is gone fails.
 */
#include "core/capture/one_shot_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace velquist {
namespace {

using namespace std::chrono_literals;
using Status = OneShotReceiver<std::string>::Status;

TEST(OneShotChannel, CarriesOneMessageAcrossThreads) {
  auto [sender, receiver] = make_one_shot<std::string>();
  // The sender is moved into the thread, so it is destroyed when the lambda ends.
  std::thread thread([s = std::move(sender)]() mutable {
    EXPECT_TRUE(s.send("ready"));
    EXPECT_FALSE(s.send("again")) << "one message only";
  });
  EXPECT_EQ(receiver.receive(), "ready");
  thread.join();
}

TEST(OneShotChannel, ReceiverLearnsThatTheSenderIsGone) {
  auto [sender, receiver] = make_one_shot<std::string>();
  // The thread only holds the sender and then drops it. The receiver must wake with Closed long
  // before its 10 s deadline.
  std::thread thread([s = std::move(sender)] { std::this_thread::sleep_for(20ms); });
  Status status{};
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10s, status), std::nullopt);
  EXPECT_EQ(status, Status::Closed);
  thread.join();
}

TEST(OneShotChannel, WaitEndsAtTheDeadline) {
  auto [sender, receiver] = make_one_shot<std::string>();
  Status status{};
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10ms, status), std::nullopt);
  EXPECT_EQ(status, Status::TimedOut);
  // A timed-out wait does not close the channel: the sender can still deliver afterwards.
  EXPECT_TRUE(sender.send("late"));
  // A deadline that has already passed still returns a message that is waiting.
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now(), status), "late");
  EXPECT_EQ(status, Status::Received);
}

TEST(OneShotChannel, SendingToAClosedReceiverIsRefused) {
  auto [sender, receiver] = make_one_shot<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

}  // namespace
}  // namespace velquist
