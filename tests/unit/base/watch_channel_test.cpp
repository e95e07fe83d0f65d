#include "base/watch_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brindlex {
namespace {

TEST(WatchChannel, EveryStoreCountsAndTheCloseIsSeen) {
  auto [sender, receiver] = make_watch_channel(false);
  int wakes = 0;
  receiver.set_wake([&] { ++wakes; });
  EXPECT_FALSE(receiver.has_changed());
  // A store before the receiver first looks counts; so does an equal value.
  sender.send(false);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_FALSE(receiver.borrow_and_update());
  EXPECT_FALSE(receiver.has_changed());
  sender.send(true);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_TRUE(receiver.borrow_and_update());
  EXPECT_FALSE(receiver.is_closed());
  EXPECT_TRUE(sender.has_receiver());
  { auto gone = std::move(sender); }
  EXPECT_TRUE(receiver.is_closed());
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_EQ(wakes, 3);  // two stores and the close
}

TEST(WatchChannel, AReceiverThatIsGoneIsNeitherWokenNorCounted) {
  auto [sender, receiver] = make_watch_channel(0);
  std::atomic<int> wakes{0};
  receiver.set_wake([&] { ++wakes; });
  receiver.reset();
  EXPECT_FALSE(sender.has_receiver());
  sender.send(1);
  EXPECT_EQ(wakes.load(), 0);
}

TEST(WatchChannel, StoresFromAnotherThreadWake) {
  auto [sender, receiver] = make_watch_channel(0);
  std::atomic<int> wakes{0};
  receiver.set_wake([&] { ++wakes; });
  std::thread t([s = std::move(sender)]() mutable {
    for (int i = 1; i <= 100; ++i) s.send(i);
  });
  t.join();
  EXPECT_EQ(wakes.load(), 101);  // the stores and the close when the thread dropped it
  EXPECT_EQ(receiver.borrow_and_update(), 100);
  EXPECT_TRUE(receiver.is_closed());
}

}  // namespace
}  // namespace brindlex
